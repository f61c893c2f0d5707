#include "split/batches.h"

#include "textfile/dos_text.h"

#include <cstring>

namespace {

constexpr std::uint32_t NO_RUN = 0xFFFFFFFFu;

}  // namespace

void prepare_gather_space(GatherSpace* space)
{
    for (unsigned b = 0; b < 256; ++b)
        space->bucket_of[b] = static_cast<std::uint8_t>(bucket_for_line(static_cast<unsigned char>(b)).number);
    for (unsigned f = 0; f < BUCKET_COUNT; ++f)
        space->first_run[f] = NO_RUN;
}

void gather_batches(const char* text, std::size_t count, GatherSpace* space, Batches* out)
{
    out->count = 0;
    out->lines = 0;
    // The bucket of a line is that of its first byte with bit 5 set.
    std::size_t n = scan_runs(text, count, space->bucket_of, space->runs, MAX_RUNS, &out->taken, 0x20);
    if (out->taken == count && count > 0 && text[count - 1] != LF)
        out->lines = 1;  // the last line of the input, without its LF

    // The files in the order of their first lines, each with its runs.
    unsigned order[BUCKET_COUNT];
    for (std::size_t r = 0; r < n; ++r) {
        const LineRun& run = space->runs[r];
        unsigned f = run.klass;
        out->lines += run.lines;
        space->next_run[r] = NO_RUN;
        if (space->first_run[f] == NO_RUN) {
            order[out->count++] = f;
            space->first_run[f] = static_cast<std::uint32_t>(r);
            space->bytes[f] = 0;
            space->copy[f] = false;
        } else {
            space->next_run[space->last_run[f]] = static_cast<std::uint32_t>(r);
        }
        space->last_run[f] = static_cast<std::uint32_t>(r);
        space->bytes[f] += run.end - run.begin + run.bare_lfs;
        // Lines that stand apart, or lack a CR, are copied together.
        space->copy[f] = space->copy[f] || run.bare_lfs > 0 || space->first_run[f] != r;
    }

    char* copies = space->copies;
    for (unsigned i = 0; i < out->count; ++i) {
        unsigned f = order[i];
        const LineRun& first = space->runs[space->first_run[f]];
        Batch& batch = out->batch[i];
        batch.first_byte = static_cast<unsigned char>(text[first.begin]);
        batch.size = space->bytes[f];
        if (!space->copy[f]) {
            batch.data = text + first.begin;
        } else {
            batch.data = copies;
            for (std::uint32_t r = space->first_run[f]; r != NO_RUN; r = space->next_run[r]) {
                const LineRun& run = space->runs[r];
                std::size_t length = run.end - run.begin;
                if (run.bare_lfs == 0) {
                    std::memcpy(copies, text + run.begin, length);
                    copies += length;
                } else {
                    copies += copy_as_dos(text + run.begin, length, copies, false);
                }
            }
        }
        space->first_run[f] = NO_RUN;
    }
}
