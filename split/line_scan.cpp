// The ways to scan built in, and the choice of the one taken.
#include "split/line_scan.h"

namespace {

// The ways built in, the portable one first; whether each runs here is
// asked of the processor by choose_scan_path, at start. Plain data, set up
// before the program runs: no initialiser of the C++ runtime, no guard.
ScanPath paths[] = {
    {"words", ScanWay::Words, true},
#if LEXICUT_SCAN_AVX2
    {"avx2", ScanWay::Avx2, false},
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
