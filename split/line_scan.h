// Cuts DOS text into runs of lines whose first bytes fall in one bucket, as
// the caller's table of buckets says. The lines of a run are consecutive in
// the text; what the buckets stand for is the caller's business.
//
// There are two ways to scan, with one answer: a word at a time with groups
// of 64 bytes settled sixteen bytes at a time (every machine), and 64 bytes
// at a time in AVX2 registers (x86 processors that have them). Each is a
// template over a sink that takes the runs as they are found (scan_words.h,
// scan_avx2.h): the gatherer's copies them (batches.cpp), the tests' and
// the benchmark's stores them (scan_runs.h). The widest way the processor
// runs is chosen once, when the program starts; this file says which ways
// are built in and which was chosen.
#ifndef LEXICUT_SPLIT_LINE_SCAN_H
#define LEXICUT_SPLIT_LINE_SCAN_H

#include <cstddef>
#include <cstdint>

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
// to keep the bucket without a look at it. A sink's
// take(begin, end, lines, bare_lfs, bucket) is handed each run, in order,
// and is false when the scan is to stop after it.

enum class ScanWay {
    Words,
    Avx2,
};

struct ScanPath {
    const char* name;
    ScanWay way;
    bool runs_here;  // this processor has what it needs
};

// Asks the processor what it has, and takes the last way built in that
// runs here; a step of the run's start, before its first scan. Until it is
// taken, the portable way is.
void choose_scan_path();
// Every way built into the program, the portable one first, and the one
// taken.
const ScanPath* scan_paths(std::size_t* count);
const ScanPath& chosen_scan_path();

#if LEXICUT_SCAN_AVX2
// Whether this processor runs the AVX2 way (and plain_group_avx2).
bool processor_has_avx2();
#endif

#endif
