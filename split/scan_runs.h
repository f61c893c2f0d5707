// The scan's runs stored, for the tests and the benchmark only: the tool's
// gatherer copies them as it finds them instead (batches.cpp). Not in the
// tool's libraries: lexicut_scan_runs.
#ifndef LEXICUT_SPLIT_SCAN_RUNS_H
#define LEXICUT_SPLIT_SCAN_RUNS_H

#include "split/line_scan.h"

#include <cstddef>
#include <cstdint>

// Cuts text[0, count) into runs, at most max_runs of them, and returns
// their number; *scanned is where the last run ends: count, or the start
// of the line that would have begun one run too many. The text is as
// line_scan.h says. The way taken is chosen_scan_path()'s.
std::size_t scan_runs(const char* text, std::size_t count, const std::uint8_t bucket_of[256], LineRun* runs,
                      std::size_t max_runs, std::size_t* scanned, char fold = 0);

using ScanRuns = std::size_t (*)(const char* text, std::size_t count, const std::uint8_t bucket_of[256],
                                 LineRun* runs, std::size_t max_runs, std::size_t* scanned, char fold);
// The same for one way built in.
ScanRuns scan_runs_way(const ScanPath& path);

std::size_t scan_runs_words(const char* text, std::size_t count, const std::uint8_t bucket_of[256], LineRun* runs,
                            std::size_t max_runs, std::size_t* scanned, char fold);
#if LEXICUT_SCAN_AVX2
std::size_t scan_runs_avx2(const char* text, std::size_t count, const std::uint8_t bucket_of[256], LineRun* runs,
                           std::size_t max_runs, std::size_t* scanned, char fold);
#endif

#endif
