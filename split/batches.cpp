// One pass over the text: the scan hands over its runs of same-file lines a
// few at a time, and each run goes to its file's batch at once. A file's
// first run stays where it lies when its line ends have their CRs; a file
// that has a second run, or a lone LF, is copied, to a place of its own in
// the room for copies, which moves to a larger one when it is outgrown.
#include "split/batches.h"

#include "textfile/dos_text.h"

#include <algorithm>
#include <cstring>

namespace {

// The first place a copy is given, unless the gathering before says more.
constexpr std::size_t FIRST_COPY_ROOM = 0x1000;

// Copies n bytes. Lines of a word list are a dozen bytes long, so those of
// up to 16 go in one move of 16 bytes, which reads and writes past n (text
// that SCAN_AFTER covers, and COPY_SLACK); those of up to 32 in two moves
// that overlap.
inline void copy_lines(char* to, const char* from, std::size_t n)
{
    if (n <= 16) {
        std::memcpy(to, from, 16);
    } else if (n <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else {
        std::memcpy(to, from, n);
    }
}

struct Gathering {
    const char* text;
    GatherSpace* space;
    Batches* out;
    unsigned order[BUCKET_COUNT];  // the files in the order of their first lines
    char* free;                    // the start of the room for copies not yet given
};

// Where a copy of bucket's lines can start: at its own start when it is
// the last copy given, so that it grows where it lies; else where the room
// not yet given starts.
char* copy_start(const Gathering& g, unsigned bucket)
{
    const GatherSpace& s = *g.space;
    char* copy = s.copy[bucket];
    return copy != nullptr && copy + s.room[bucket] == g.free ? copy : g.free;
}

// Packs the copies at the start of the room for copies, each with its
// slack, bucket's last, so that it grows where it lies. The places that
// copies moved out of are taken back; what the copies hold is less than
// twice the text, so a gathering of a block never runs out of room.
void pack_copies(Gathering& g, unsigned bucket)
{
    GatherSpace& s = *g.space;
    unsigned packed[BUCKET_COUNT];
    unsigned n = 0;
    for (unsigned i = 0; i < g.out->count; ++i) {
        // By their places in the room, so that each moves down only.
        unsigned b = g.order[i];
        if (s.copy[b] == nullptr)
            continue;
        unsigned at = n++;
        for (; at > 0 && s.copy[packed[at - 1]] > s.copy[b]; --at)
            packed[at] = packed[at - 1];
        packed[at] = b;
    }
    char* to = s.copies;
    for (unsigned i = 0; i < n; ++i) {
        unsigned b = packed[i];
        std::memmove(to, s.copy[b], s.bytes[b]);
        s.copy[b] = to;
        s.room[b] = s.bytes[b] + COPY_SLACK;
        to += s.room[b];
    }
    char* own = s.copy[bucket];
    if (own != nullptr && own + s.room[bucket] != to) {
        std::rotate(own, own + s.room[bucket], to);
        for (unsigned i = 0; i < n; ++i)
            if (s.copy[packed[i]] > own)
                s.copy[packed[i]] -= s.room[bucket];
        s.copy[bucket] = to - s.room[bucket];
    }
    g.free = to;
}

// A copy of bucket's lines with room for adds more bytes, where its lines
// are copied already or lie in place; false when the room for copies has
// not enough left.
bool make_room(Gathering& g, unsigned bucket, std::size_t adds)
{
    GatherSpace& s = *g.space;
    const std::size_t need = s.bytes[bucket] + adds + COPY_SLACK;
    if (s.copy[bucket] != nullptr && need <= s.room[bucket])
        return true;
    char* const end = s.copies + COPY_ROOM;
    char* to = copy_start(g, bucket);
    if (need > static_cast<std::size_t>(end - to)) {
        pack_copies(g, bucket);
        to = copy_start(g, bucket);
        if (need > static_cast<std::size_t>(end - to))
            return false;
    }
    // Twice the room when it grows, so that a file's lines move a few
    // times at most; never more than half of what is left for others.
    const std::size_t want = s.copy[bucket] != nullptr ? 2 * s.room[bucket]
                                                       : std::max(FIRST_COPY_ROOM, s.bytes_before[bucket] / 4 * 5);
    const std::size_t room = std::max(need, std::min(want, static_cast<std::size_t>(end - to) / 2));
    if (to != s.copy[bucket] && s.bytes[bucket] > 0)
        std::memcpy(to, s.copy[bucket] != nullptr ? s.copy[bucket] : g.text + s.first[bucket], s.bytes[bucket]);
    s.copy[bucket] = to;
    s.room[bucket] = room;
    g.free = to + room;
    return true;
}

// The run of bucket's lines text[begin, begin + length), with bare_lfs
// lone LFs, to the bucket's batch; false when it finds no room, and then
// nothing of it is taken.
bool add_run(Gathering& g, unsigned bucket, std::size_t begin, std::size_t length, std::uint32_t bare_lfs)
{
    GatherSpace& s = *g.space;
    const bool first = s.first[bucket] == NO_LINE;
    if (first) {
        s.bytes[bucket] = 0;
        s.copy[bucket] = nullptr;
    }
    if (first && bare_lfs == 0) {
        s.bytes[bucket] = length;  // in place, unless a second run comes
    } else {
        if (!make_room(g, bucket, length + bare_lfs))
            return false;
        char* to = s.copy[bucket] + s.bytes[bucket];
        if (bare_lfs == 0) {
            copy_lines(to, g.text + begin, length);
            s.bytes[bucket] += length;
        } else {
            s.bytes[bucket] += copy_as_dos(g.text + begin, length, to, false);
        }
    }
    if (first) {
        s.first[bucket] = static_cast<std::uint32_t>(begin);
        g.order[g.out->count++] = bucket;
    }
    return true;
}

}  // namespace

void prepare_gather_space(GatherSpace* space)
{
    for (unsigned b = 0; b < 256; ++b)
        space->bucket_of[b] = static_cast<std::uint8_t>(bucket_for_line(static_cast<unsigned char>(b)).number);
    for (unsigned bucket = 0; bucket < BUCKET_COUNT; ++bucket) {
        space->first[bucket] = NO_LINE;
        space->bytes_before[bucket] = 0;
    }
}

void gather_batches(const char* text, std::size_t count, GatherSpace* space, Batches* out)
{
    out->count = 0;
    out->lines = 0;
    Gathering g = {text, space, out, {}, space->copies};
    std::size_t at = 0;  // the start of the text not yet scanned
    std::size_t runs_taken = 0;
    bool room_full = false;
    while (at < count && runs_taken < MAX_RUNS && !room_full) {
        std::size_t scanned;
        std::size_t n = scan_runs(text + at, count - at, space->bucket_of, space->runs,
                                  std::min(SCAN_RUNS, MAX_RUNS - runs_taken), &scanned, static_cast<char>(BUCKET_FOLD));
        for (std::size_t r = 0; r < n; ++r) {
            const LineRun& run = space->runs[r];
            if (!add_run(g, run.bucket, at + run.begin, run.end - run.begin, run.bare_lfs)) {
                scanned = run.begin;
                room_full = true;
                break;
            }
            out->lines += run.lines;
        }
        runs_taken += n;
        at += scanned;
    }
    out->taken = at;
    if (at == count && count > 0 && text[count - 1] != LF)
        out->lines += 1;  // the last line of the input, without its LF

    for (unsigned i = 0; i < out->count; ++i) {
        unsigned bucket = g.order[i];
        Batch& batch = out->batch[i];
        batch.first_byte = static_cast<unsigned char>(text[space->first[bucket]]);
        batch.data = space->copy[bucket] != nullptr ? space->copy[bucket] : text + space->first[bucket];
        batch.size = space->bytes[bucket];
        space->bytes_before[bucket] = space->copy[bucket] != nullptr ? space->bytes[bucket] : 0;
        space->first[bucket] = NO_LINE;
    }
}
