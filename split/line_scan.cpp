// The ways to scan into outlets, and the choice of the one taken.
#include "split/line_scan.h"

#include "split/run_sinks.h"
#include "split/scan_words.h"


void scan_to_outlets_words(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold,
                           Outlet outlets[], std::size_t max_runs, OutletScan* result)
{
    *result = {};
    if (count == 0 || max_runs == 0)
        return;
    CopyRuns sink = {text, outlets, max_runs, result};
    scan_words(text, count, bucket_of, fold, sink, &result->scanned);
}

namespace {

// The ways built in, the portable one first; whether each runs here is
// asked of the processor by choose_scan_path, at start. Plain data, set up
// before the program runs: no initialiser of the C++ runtime, no guard.
ScanPath paths[] = {
    {"words", scan_to_outlets_words, true},
#if LEXICUT_SCAN_AVX2
    {"avx2", scan_to_outlets_avx2, false},
#endif
};
constexpr std::size_t PATH_COUNT = sizeof paths / sizeof paths[0];
std::size_t chosen = 0;

}  // namespace

void choose_scan_path()
{
#if LEXICUT_SCAN_AVX2
    paths[1].runs_here = processor_has_avx2();
#endif
    chosen = PATH_COUNT - 1;
    while (!paths[chosen].runs_here)
        --chosen;
}

const ScanPath* scan_paths(std::size_t* count)
{
    *count = PATH_COUNT;
    return paths;
}

const ScanPath& chosen_scan_path()
{
    return paths[chosen];
}

void scan_to_outlets(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold,
                     Outlet outlets[], std::size_t max_runs, OutletScan* result)
{
    paths[chosen].to_outlets(text, count, bucket_of, fold, outlets, max_runs, result);
}
