#include "split/scan_runs.h"

#include "split/scan_avx2.h"
#include "split/scan_words.h"

namespace {

// Stores each run for the caller.
struct StoreRuns {
    LineRun* runs;
    std::size_t max_runs;
    std::size_t n;

    bool take(std::size_t begin, std::size_t end, std::uint32_t lines, std::uint32_t bare, std::uint8_t bucket)
    {
        runs[n++] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), lines, bare, bucket};
        return n < max_runs;
    }
};

}  // namespace

std::size_t scan_runs_words(const char* text, std::size_t count, const std::uint8_t bucket_of[256], LineRun* runs,
                            std::size_t max_runs, std::size_t* scanned, char fold)
{
    *scanned = 0;
    if (count == 0 || max_runs == 0)
        return 0;
    StoreRuns sink = {runs, max_runs, 0};
    scan_words(text, count, bucket_of, fold, sink, scanned);
    return sink.n;
}

#if LEXICUT_SCAN_AVX2
LEXICUT_AVX2 std::size_t scan_runs_avx2(const char* text, std::size_t count, const std::uint8_t bucket_of[256],
                                        LineRun* runs, std::size_t max_runs, std::size_t* scanned, char fold)
{
    *scanned = 0;
    if (count == 0 || max_runs == 0)
        return 0;
    StoreRuns sink = {runs, max_runs, 0};
    scan_avx2(text, count, bucket_of, fold, sink, scanned);
    return sink.n;
}
#endif

ScanRuns scan_runs_way(const ScanPath& path)
{
    switch (path.way) {
    case ScanWay::Avx2:
#if LEXICUT_SCAN_AVX2
        return scan_runs_avx2;
#else
        break;
#endif
    case ScanWay::Words:
        break;
    }
    return scan_runs_words;
}

std::size_t scan_runs(const char* text, std::size_t count, const std::uint8_t bucket_of[256], LineRun* runs,
                      std::size_t max_runs, std::size_t* scanned, char fold)
{
    return scan_runs_way(chosen_scan_path())(text, count, bucket_of, runs, max_runs, scanned, fold);
}
