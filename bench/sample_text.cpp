/*
 * Each call starts its own generator from the seed and draws line lengths and letters from that
 * one sequence, so a repeated call appends the same lines again.
 */
#include "sample_text.h"

namespace {

// A small fixed generator, so the text is the same on every machine.
struct Lcg {
    std::uint64_t state;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper bits are taken because the lowest bits of such a generator repeat after very
        // few steps.
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::size_t between(std::size_t low, std::size_t high)
    {
        return low + next() % (high - low + 1);
    }
};

char letter(Lcg& rng)
{
    std::uint32_t r = rng.next() % 116;
    if (r < 52)
        return static_cast<char>(r < 26 ? 'a' + r : 'A' + (r - 26));
    return static_cast<char>(0xC0 + (r - 52));  // the 64 Cyrillic letters
}

}  // namespace

void append_sample_lines(std::string* text, const SampleShape& shape, std::size_t total, std::size_t lines)
{
    Lcg rng{shape.seed};
    // total is measured against all that text holds, earlier content included; if both limits are
    // 0 the loop never ends.
    for (std::size_t n = 0; (total == 0 || text->size() < total) && (lines == 0 || n < lines); ++n) {
        std::size_t length = rng.between(shape.min_entry, shape.max_entry);
        for (std::size_t i = 0; i < length; ++i)
            text->push_back(letter(rng));
        text->append("\r\n");
    }
}
