// Writes a dictionary of long entries to standard output, for the byte path
// of the benchmark: long_entries LINES MIN_BYTES MAX_BYTES.
#include "sample_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: long_entries LINES MIN_BYTES MAX_BYTES\n");
        return 2;
    }
    std::size_t lines = std::strtoul(argv[1], nullptr, 10);
    SampleShape shape{std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), 20250101};
    if (lines == 0 || shape.min_entry == 0 || shape.min_entry > shape.max_entry) {
        std::fprintf(stderr, "long_entries: bad sizes\n");
        return 2;
    }
    std::string text;
    append_sample_lines(&text, shape, 0, lines);
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
