// Made-up dictionary text for the benchmarks: entries of letters in
// Windows-1251 (Latin and Cyrillic, either case), one per line, with DOS line
// ends. The same seed always gives the same bytes.
#ifndef LEXICUT_BENCH_SAMPLE_TEXT_H
#define LEXICUT_BENCH_SAMPLE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

struct SampleShape {
    std::size_t min_entry;  // bytes of an entry, line end not counted
    std::size_t max_entry;
    std::uint32_t seed;
};

// Appends whole lines to text, each entry followed by CR LF, until it holds
// at least total bytes or lines more lines (whichever is reached first; 0
// means no limit of that kind).
void append_sample_lines(std::string* text, const SampleShape& shape, std::size_t total, std::size_t lines);

#endif
