// One pass over the text: the scan hands each run of same-file lines to
// the gatherer's sink as it finds it, while its bytes are at hand, and the
// sink copies it to its file's copy at once when it has no lone LF and the
// copy has room for it. Only the others go to add_run, out of the scan's
// loop: a file's first run, which stays where it lies when its line ends
// have their CRs; a run with a lone LF; a run that its file's copy has no
// room for. A file with a second run is copied, to a place of its own in
// the room for copies, which moves to a larger one when it is outgrown.
#include "split/batches.h"

#include "split/scan_avx2.h"
#include "split/scan_words.h"
#include "textfile/dos_text.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__)
#define LEXICUT_NOINLINE __attribute__((noinline))
#define LEXICUT_LIKELY(c) __builtin_expect(!!(c), 1)
#else
#define LEXICUT_NOINLINE
#define LEXICUT_LIKELY(c) (c)
#endif

namespace {

// The first room a copy is given, unless the gathering before or the
// file's share of the text says more.
constexpr std::size_t FIRST_COPY_ROOM = 0x1000;
// The text scanned before a file's share of it says how much room its copy
// will need: before, a few lines would give one file half the room.
constexpr std::size_t SHARE_FROM = 0x4000;

// Copies n bytes of lines, those of a short run in moves of 16 bytes that
// may read and write up to COPY_SLACK bytes past n. The read stays in what
// the scan may read past its text.
static_assert(COPY_SLACK <= SCAN_AFTER, "a short run's copy reads past it as far as it writes");
inline void copy_run(char* to, const char* from, std::size_t n)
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
    std::size_t count;             // the bytes of the text
    std::size_t reached;           // the end of the run being added
};

std::size_t bytes_of(const GatherSpace& s, unsigned bucket)
{
    const FileGathering& file = s.file[bucket];
    return file.copy != nullptr ? static_cast<std::size_t>(s.outlet[bucket].put - file.copy) : file.in_place;
}

// The room of a copy, slack included.
std::size_t room_of(const GatherSpace& s, unsigned bucket)
{
    return static_cast<std::size_t>(s.outlet[bucket].limit - s.file[bucket].copy) + COPY_SLACK;
}

// Where a copy of the file's lines can start: at its own start when it is
// the last copy given, so that it grows where it lies; else where the room
// not yet given starts.
char* copy_start(const Gathering& g, unsigned bucket)
{
    char* copy = g.space->file[bucket].copy;
    return copy != nullptr && g.space->outlet[bucket].limit + COPY_SLACK == g.free ? copy : g.free;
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
    GatherSpace& s = *g.space;
    unsigned packed[BUCKET_COUNT];
    unsigned n = 0;
    std::uint64_t held = 0;  // the bytes of the copies, adds included
    for (unsigned i = 0; i < g.out->count; ++i) {
        unsigned b = g.order[i];
        if (s.file[b].copy == nullptr)
            continue;
        unsigned at = n++;
        for (; at > 0 && s.file[packed[at - 1]].copy > s.file[b].copy; --at)
            packed[at] = packed[at - 1];
        packed[at] = b;
        held += bytes_of(s, b) + (b == bucket ? adds : 0);
    }
    std::size_t fixed = static_cast<std::size_t>(held) + n * COPY_SLACK;
    if (s.file[bucket].copy == nullptr)
        fixed += bytes_of(s, bucket) + adds + COPY_SLACK;  // its first copy, at the end
    if (fixed > COPY_ROOM)
        return false;
    const std::uint64_t spare = (COPY_ROOM - fixed) / 2;

    // The new places, in the order of the old; so a copy that moves down
    // never meets one that moves up, and those that move down are moved
    // first, from the lowest, then those that move up, from the highest.
    char* starts[BUCKET_COUNT + 1];
    char* to = s.copies;
    for (unsigned i = 0; i < n; ++i) {
        std::uint64_t bytes = bytes_of(s, packed[i]) + (packed[i] == bucket ? adds : 0);
        starts[i] = to;
        to += static_cast<std::size_t>(bytes + COPY_SLACK + (held > 0 ? spare * bytes / held : 0));
    }
    starts[n] = to;
    auto move = [&](unsigned i) {
        unsigned b = packed[i];
        std::size_t bytes = bytes_of(s, b);
        if (starts[i] != s.file[b].copy) {
            std::memmove(starts[i], s.file[b].copy, bytes);
            s.bytes_moved += bytes;
        }
        s.file[b].copy = starts[i];
        s.outlet[b] = {starts[i] + bytes, starts[i + 1] - COPY_SLACK};
    };
    for (unsigned i = 0; i < n; ++i)
        if (starts[i] < s.file[packed[i]].copy)
            move(i);
    for (unsigned i = n; i-- > 0;)
        if (starts[i] >= s.file[packed[i]].copy)
            move(i);
    g.free = to;
    return true;
}

// A copy of the file's lines with room for adds more bytes, where its
// lines are copied already or lie in place; false when the room for copies
// has not enough left.
bool make_room(Gathering& g, unsigned bucket, std::size_t adds)
{
    GatherSpace& s = *g.space;
    FileGathering& file = s.file[bucket];
    const std::size_t bytes = bytes_of(s, bucket);
    const std::size_t need = bytes + adds + COPY_SLACK;
    if (file.copy != nullptr && need <= room_of(s, bucket))
        return true;
    char* const end = s.copies + COPY_ROOM;
    char* to = copy_start(g, bucket);
    if (need > static_cast<std::size_t>(end - to)) {
        if (!pack_copies(g, bucket, adds))
            return false;
        if (file.copy != nullptr)
            return true;  // it has its room
        to = g.free;
    }
    // The room the file's share of the text so far would take of all of
    // it, and a quarter more; so in a list whose files keep their shares,
    // a frequency list, a copy is placed once. At least twice the room when
    // it grows, so that a file's lines move a few times at most; never more
    // than half of what is left for others.
    const std::uint64_t share = g.reached < SHARE_FROM ? 0 : static_cast<std::uint64_t>(need) * g.count / g.reached / 4 * 5;
    const std::size_t at_least = file.copy != nullptr ? 2 * room_of(s, bucket)
                                                      : std::max(FIRST_COPY_ROOM, file.bytes_before / 4 * 5);
    // Never more than the rest of the text could bring, every LF of it
    // given a CR: in a small text the copies lie close, on a few pages.
    const std::size_t most = need + 2 * (g.count - g.reached);
    const std::size_t want = std::min(most, static_cast<std::size_t>(std::max<std::uint64_t>(at_least, share)));
    const std::size_t room = std::max(need, std::min(want, static_cast<std::size_t>(end - to) / 2));
    if (to != file.copy && bytes > 0) {
        std::memcpy(to, file.copy != nullptr ? file.copy : g.text + file.first, bytes);
        s.bytes_moved += bytes;
    }
    file.copy = to;
    s.outlet[bucket] = {to + bytes, to + room - COPY_SLACK};
    g.free = to + room;
    return true;
}

// The run of bucket's lines text[begin, begin + length), with bare_lfs
// lone LFs, that the sink could not copy at once, to its file's batch;
// false when it finds no room, and then nothing of it is taken. Kept out
// of the scan's loop, which it would crowd.
LEXICUT_NOINLINE bool add_run(Gathering& g, unsigned bucket, std::size_t begin, std::size_t length,
                              std::uint32_t bare_lfs)
{
    GatherSpace& s = *g.space;
    FileGathering& file = s.file[bucket];
    const bool first = file.first == NO_LINE;
    if (first) {
        file.copy = nullptr;
        file.in_place = 0;
        s.outlet[bucket] = {nullptr, nullptr};
    }
    if (first && bare_lfs == 0) {
        file.in_place = length;  // unless a second run comes
    } else {
        g.reached = begin + length;
        if (!make_room(g, bucket, length + bare_lfs))
            return false;
        Outlet& outlet = s.outlet[bucket];
        if (bare_lfs == 0) {
            copy_run(outlet.put, g.text + begin, length);
            outlet.put += length;
        } else {
            outlet.put += copy_as_dos(g.text + begin, length, outlet.put, false);
        }
    }
    if (first) {
        file.first = static_cast<std::uint32_t>(begin);
        g.order[g.out->count++] = bucket;
    }
    return true;
}

// The gatherer's sink (line_scan.h): each run to its file's batch as the
// scan finds it. false when the runs are full, or when the room for copies
// is: then the gathering ends at stop, where the run that found no room
// begins, and nothing of that run is taken. A local of the scan's function
// whose address goes nowhere, so its counts stay in registers.
struct GatherRuns {
    Gathering* g;
    Outlet* outlets;
    const char* text;
    std::size_t runs;    // taken
    std::int64_t lines;  // the LFs of the runs taken
    bool full;           // the room for copies
    std::size_t stop;

    bool take(std::size_t begin, std::size_t end, std::uint32_t run_lines, std::uint32_t bare, std::uint8_t bucket)
    {
        Outlet& outlet = outlets[bucket];
        const std::size_t length = end - begin;
        if (LEXICUT_LIKELY(bare == 0 && length <= static_cast<std::size_t>(outlet.limit - outlet.put))) {
            copy_run(outlet.put, text + begin, length);
            outlet.put += length;
        } else if (!add_run(*g, bucket, begin, length, bare)) {
            full = true;
            stop = begin;
            return false;
        }
        lines += run_lines;
        return ++runs < MAX_RUNS;
    }
};

// What a gathering's scan took: the text up to taken, with its lines.
struct Scanned {
    std::size_t taken;
    std::int64_t lines;
};

// The scan of each way over the gatherer's sink.
Scanned gather_words(Gathering& g)
{
    GatherRuns sink = {&g, g.space->outlet, g.text, 0, 0, false, 0};
    std::size_t scanned = 0;
    scan_words(g.text, g.count, g.space->bucket_of, static_cast<char>(BUCKET_FOLD), sink, &scanned);
    return {sink.full ? sink.stop : scanned, sink.lines};
}

#if LEXICUT_SCAN_AVX2
LEXICUT_AVX2 Scanned gather_avx2(Gathering& g)
{
    GatherRuns sink = {&g, g.space->outlet, g.text, 0, 0, false, 0};
    std::size_t scanned = 0;
    scan_avx2(g.text, g.count, g.space->bucket_of, static_cast<char>(BUCKET_FOLD), sink, &scanned);
    return {sink.full ? sink.stop : scanned, sink.lines};
}
#endif

}  // namespace

void prepare_gather_space(GatherSpace* space)
{
    choose_scan_path();
    for (unsigned b = 0; b < 256; ++b)
        space->bucket_of[b] = static_cast<std::uint8_t>(bucket_for_line(static_cast<unsigned char>(b)).number);
    for (unsigned bucket = 0; bucket < BUCKET_COUNT; ++bucket) {
        space->file[bucket] = {NO_LINE, nullptr, 0, 0};
        space->outlet[bucket] = {nullptr, nullptr};
    }
    space->scan_way = chosen_scan_path().way;
    space->bytes_moved = 0;
}

void gather_batches(const char* text, std::size_t count, GatherSpace* space, Batches* out)
{
    out->count = 0;
    Gathering g = {text, space, out, {}, space->copies, count, count};
    Scanned scan = {0, 0};
    if (count > 0) {
#if LEXICUT_SCAN_AVX2
        if (space->scan_way == ScanWay::Avx2)
            scan = gather_avx2(g);
        else
#endif
            scan = gather_words(g);
    }
    const std::size_t at = scan.taken;
    std::int64_t lines = scan.lines;
    out->taken = at;
    if (at == count && count > 0 && text[count - 1] != LF)
        lines += 1;  // the last line of the input, without its LF
    out->lines = lines;

    for (unsigned i = 0; i < out->count; ++i) {
        unsigned bucket = g.order[i];
        FileGathering& file = space->file[bucket];
        Batch& batch = out->batch[i];
        batch.first_byte = static_cast<unsigned char>(text[file.first]);
        batch.data = file.copy != nullptr ? file.copy : text + file.first;
        batch.size = bytes_of(*space, bucket);
        file.bytes_before = file.copy != nullptr ? batch.size : 0;
        file.first = NO_LINE;
        space->outlet[bucket] = {nullptr, nullptr};  // the scan copies nothing into the next gathering
    }
}
