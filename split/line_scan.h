// Cuts DOS text into runs of lines whose first bytes fall in one bucket, as
// the caller's table of buckets says. The lines of a run are consecutive in
// the text; what the buckets stand for is the caller's business.
//
// There are two ways to scan, with one answer: a word at a time with groups
// of 64 bytes settled sixteen bytes at a time (every machine), and 64 bytes
// at a time in AVX2 registers (x86 processors that have them). The widest
// one the processor runs is chosen once, when the program starts.
#ifndef LEXICUT_SPLIT_LINE_SCAN_H
#define LEXICUT_SPLIT_LINE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The AVX2 scan is built where the compiler can target it function by
// function, whatever the build's own flags: GCC and clang on x86.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LEXICUT_SCAN_AVX2 1
#else
#define LEXICUT_SCAN_AVX2 0
#endif

// Bytes that the scan may read past each end of the text it is given: one
// before, for the CR of a line end at the start, and a word and more after.
constexpr std::size_t SCAN_BEFORE = 8;
constexpr std::size_t SCAN_AFTER = 16;

struct LineRun {
    std::uint32_t begin;     // offset of its first line
    std::uint32_t end;       // just past its last byte
    std::uint32_t lines;     // the LFs in it: its lines, but for a last one without LF
    std::uint32_t bare_lfs;  // LFs without a CR before them
    std::uint8_t bucket;     // the bucket of its lines' first bytes
};

// The text a scan takes is whole lines but for its last one, which may
// lack its LF; the byte before it, text[-1], is not a CR, and
// text[count, count + SCAN_AFTER) may be read. Bytes that are equal once
// OR-ed with fold must have one bucket: then a change of case, say, is seen
// to keep the bucket without a look at it. (scan_runs.h cuts a text into
// runs and stores them, for the tests and the benchmark.)

// Where the runs of one bucket are copied as the scan finds them: to put,
// while they fit before limit. A copy may write OUTLET_SLACK bytes past
// limit, and read as many past the run, which SCAN_AFTER covers.
constexpr std::size_t OUTLET_SLACK = 16;

struct Outlet {
    char* put;
    char* limit;
};

struct OutletScan {
    std::size_t scanned;  // the text taken: every run in it copied, but for the one left
    std::int64_t lines;   // the LFs of the runs copied
    std::size_t runs;     // the runs taken, the one left included
    bool has_left;        // the last run taken is left to the caller, not copied:
    LineRun left;         // it has a lone LF, or its outlet has not the room
};

// Cuts text[0, count) into runs, and copies each to the outlet of its
// bucket as it finds it; stops after max_runs runs, or after the first run
// it does not copy, which it leaves to the caller.
void scan_to_outlets(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold,
                     Outlet outlets[], std::size_t max_runs, OutletScan* result);

// Copies n bytes of lines, those of a short run in moves of 16 bytes that
// may read and write up to OUTLET_SLACK bytes past n.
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

// One way to scan, as scan_to_outlets does it.
using ScanToOutlets = void (*)(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold,
                               Outlet outlets[], std::size_t max_runs, OutletScan* result);

struct ScanPath {
    const char* name;
    ScanToOutlets to_outlets;
    bool runs_here;  // this processor has what it needs
};

// Asks the processor what it has, and takes for scan_to_outlets the last
// way built in that runs here; a step of the
// run's start, before its first scan. Until it is taken, the portable way
// is.
void choose_scan_path();
// Every way built into the program, the portable one first, and the one
// taken.
const ScanPath* scan_paths(std::size_t* count);
const ScanPath& chosen_scan_path();

// The ways themselves.
void scan_to_outlets_words(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold,
                           Outlet outlets[], std::size_t max_runs, OutletScan* result);
#if LEXICUT_SCAN_AVX2
void scan_to_outlets_avx2(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold,
                          Outlet outlets[], std::size_t max_runs, OutletScan* result);
// Whether this processor runs the AVX2 way (and plain_group_avx2).
bool processor_has_avx2();
#endif

#endif
