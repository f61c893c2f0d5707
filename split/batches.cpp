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

// The first room a copy is given, unless the gathering before says more.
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

std::size_t bytes_of(const FileGathering& file)
{
    return file.copy != nullptr ? static_cast<std::size_t>(file.put - file.copy) : file.in_place;
}

// The room of a copy, slack included.
std::size_t room_of(const FileGathering& file)
{
    return static_cast<std::size_t>(file.limit - file.copy) + COPY_SLACK;
}

// Where a copy of the file's lines can start: at its own start when it is
// the last copy given, so that it grows where it lies; else where the room
// not yet given starts.
char* copy_start(const Gathering& g, const FileGathering& file)
{
    return file.copy != nullptr && file.limit + COPY_SLACK == g.free ? file.copy : g.free;
}

// Packs the copies anew, in the order they lie, each with room to grow in
// proportion to its bytes, the file of bucket with adds more bytes, and
// half of what is spare left at the end for copies to come; false when the
// copies and adds do not fit. What the copies hold is less than twice the
// text, so a gathering of a block always fits; and since each copy can grow
// by a share of what it holds before it moves again, a block's copies move
// a few times its bytes in all.
bool pack_copies(Gathering& g, unsigned bucket, std::size_t adds)
{
    FileGathering* files = g.space->file;
    unsigned packed[BUCKET_COUNT];
    unsigned n = 0;
    std::uint64_t held = 0;  // the bytes of the copies, adds included
    std::size_t fixed = 0;   // and their slack
    for (unsigned i = 0; i < g.out->count; ++i) {
        unsigned b = g.order[i];
        if (files[b].copy == nullptr)
            continue;
        unsigned at = n++;
        for (; at > 0 && files[packed[at - 1]].copy > files[b].copy; --at)
            packed[at] = packed[at - 1];
        packed[at] = b;
        held += bytes_of(files[b]) + (b == bucket ? adds : 0);
    }
    fixed = static_cast<std::size_t>(held) + n * COPY_SLACK;
    if (files[bucket].copy == nullptr)
        fixed += bytes_of(files[bucket]) + adds + COPY_SLACK;  // its first copy, at the end
    if (fixed > COPY_ROOM)
        return false;
    const std::uint64_t spare = (COPY_ROOM - fixed) / 2;

    // The new places, in the order of the old; so a copy that moves down
    // never meets one that moves up, and those that move down are moved
    // first, from the lowest, then those that move up, from the highest.
    char* starts[BUCKET_COUNT];
    char* to = g.space->copies;
    for (unsigned i = 0; i < n; ++i) {
        const FileGathering& file = files[packed[i]];
        std::uint64_t bytes = bytes_of(file) + (packed[i] == bucket ? adds : 0);
        starts[i] = to;
        to += static_cast<std::size_t>(bytes + COPY_SLACK + (held > 0 ? spare * bytes / held : 0));
    }
    auto move = [&](unsigned i) {
        FileGathering& file = files[packed[i]];
        std::size_t bytes = bytes_of(file);
        char* next_start = i + 1 < n ? starts[i + 1] : to;
        if (starts[i] != file.copy) {
            std::memmove(starts[i], file.copy, bytes);
            g.space->bytes_moved += bytes;
        }
        file.copy = starts[i];
        file.put = starts[i] + bytes;
        file.limit = next_start - COPY_SLACK;
    };
    for (unsigned i = 0; i < n; ++i)
        if (starts[i] < files[packed[i]].copy)
            move(i);
    for (unsigned i = n; i-- > 0;)
        if (starts[i] >= files[packed[i]].copy)
            move(i);
    g.free = to;
    return true;
}

// A copy of the file's lines with room for adds more bytes, where its
// lines are copied already or lie in place; false when the room for copies
// has not enough left.
bool make_room(Gathering& g, unsigned bucket, std::size_t adds)
{
    FileGathering& file = g.space->file[bucket];
    const std::size_t bytes = bytes_of(file);
    const std::size_t need = bytes + adds + COPY_SLACK;
    if (file.copy != nullptr && need <= room_of(file))
        return true;
    char* const end = g.space->copies + COPY_ROOM;
    char* to = copy_start(g, file);
    if (need > static_cast<std::size_t>(end - to)) {
        if (!pack_copies(g, bucket, adds))
            return false;
        if (file.copy != nullptr)
            return true;  // it has its room
        to = g.free;
    }
    // Twice the room when it grows, so that a file's lines move a few
    // times at most; never more than half of what is left for others.
    const std::size_t want = file.copy != nullptr ? 2 * room_of(file)
                                                  : std::max(FIRST_COPY_ROOM, file.bytes_before / 4 * 5);
    const std::size_t room = std::max(need, std::min(want, static_cast<std::size_t>(end - to) / 2));
    if (to != file.copy && bytes > 0) {
        std::memcpy(to, file.copy != nullptr ? file.copy : g.text + file.first, bytes);
        g.space->bytes_moved += bytes;
    }
    file.copy = to;
    file.put = to + bytes;
    file.limit = to + room - COPY_SLACK;
    g.free = to + room;
    return true;
}

// The run of bucket's lines text[begin, begin + length), with bare_lfs
// lone LFs, to its file's batch, where the quick way in the caller's loop
// does not take it; false when it finds no room, and then nothing of it is
// taken.
bool add_run(Gathering& g, unsigned bucket, std::size_t begin, std::size_t length, std::uint32_t bare_lfs)
{
    FileGathering& file = g.space->file[bucket];
    const bool first = file.first == NO_LINE;
    if (first) {
        file.copy = file.put = file.limit = nullptr;
        file.in_place = 0;
    }
    if (first && bare_lfs == 0) {
        file.in_place = length;  // unless a second run comes
    } else {
        if (!make_room(g, bucket, length + bare_lfs))
            return false;
        if (bare_lfs == 0) {
            copy_lines(file.put, g.text + begin, length);
            file.put += length;
        } else {
            file.put += copy_as_dos(g.text + begin, length, file.put, false);
        }
    }
    if (first) {
        file.first = static_cast<std::uint32_t>(begin);
        g.order[g.out->count++] = bucket;
    }
    return true;
}

}  // namespace

void prepare_gather_space(GatherSpace* space)
{
    for (unsigned b = 0; b < 256; ++b)
        space->bucket_of[b] = static_cast<std::uint8_t>(bucket_for_line(static_cast<unsigned char>(b)).number);
    for (FileGathering& file : space->file)
        file = {NO_LINE, nullptr, nullptr, nullptr, 0, 0};
    space->bytes_moved = 0;
}

void gather_batches(const char* text, std::size_t count, GatherSpace* space, Batches* out)
{
    out->count = 0;
    Gathering g = {text, space, out, {}, space->copies};
    std::int64_t lines = 0;
    std::size_t at = 0;  // the start of the text not yet scanned
    std::size_t runs_taken = 0;
    bool room_full = false;
    while (at < count && runs_taken < MAX_RUNS && !room_full) {
        std::size_t scanned;
        std::size_t n = scan_runs(text + at, count - at, space->bucket_of, space->runs,
                                  std::min(SCAN_RUNS, MAX_RUNS - runs_taken), &scanned, static_cast<char>(BUCKET_FOLD));
        const char* from = text + at;
        for (std::size_t r = 0; r < n; ++r) {
            const LineRun run = space->runs[r];
            const std::size_t length = run.end - run.begin;
            FileGathering& file = space->file[run.bucket];
            // The quick way: more lines of a file that is copied, with room.
            if (run.bare_lfs == 0 && length <= static_cast<std::size_t>(file.limit - file.put)) {
                copy_lines(file.put, from + run.begin, length);
                file.put += length;
            } else if (!add_run(g, run.bucket, at + run.begin, length, run.bare_lfs)) {
                scanned = run.begin;
                room_full = true;
                break;
            }
            lines += run.lines;
        }
        runs_taken += n;
        at += scanned;
    }
    out->taken = at;
    if (at == count && count > 0 && text[count - 1] != LF)
        lines += 1;  // the last line of the input, without its LF
    out->lines = lines;

    for (unsigned i = 0; i < out->count; ++i) {
        FileGathering& file = space->file[g.order[i]];
        Batch& batch = out->batch[i];
        batch.first_byte = static_cast<unsigned char>(text[file.first]);
        batch.data = file.copy != nullptr ? file.copy : text + file.first;
        batch.size = bytes_of(file);
        file.bytes_before = file.copy != nullptr ? batch.size : 0;
        file.first = NO_LINE;
        file.put = file.limit = nullptr;  // no quick way into the next gathering
    }
}
