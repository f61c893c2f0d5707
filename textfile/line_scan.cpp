// In a sorted list almost every line begins with the same byte as the line
// before. So the text goes in groups of eight words, each word settled by
// three loads and a few masks, without a branch: its line ends, whether a
// CR stands before each and whether the run's key byte stands after each.
// Only a group where some line end lacks its CR or is followed by another
// byte is looked at again a word at a time, and there a word with such a line end byte by
// byte, where the class table says whether the run goes on. The counts of
// the run being scanned stay in locals and go to memory when it ends.
#include "textfile/line_scan.h"

#include "textfile/byte_words.h"
#include "textfile/dos_text.h"

std::size_t scan_runs(const char* text, std::size_t count, const std::uint8_t class_of[256], LineRun* runs,
                      std::size_t max_runs, std::size_t* scanned)
{
    *scanned = 0;
    if (count == 0 || max_runs == 0)
        return 0;
    auto klass_of = [&](char c) { return class_of[static_cast<unsigned char>(c)]; };
    std::size_t n = 0;
    std::size_t begin = 0;
    std::uint8_t klass = klass_of(text[0]);
    std::uint32_t lines = 0;
    std::uint32_t bare = 0;
    char key = text[0];  // the first byte of the run's last line

    // Ends the run at end; false when it fills the last place.
    auto end_run = [&](std::size_t end) {
        runs[n++] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), lines, bare, klass};
        begin = end;
        lines = bare = 0;
        return n < max_runs;
    };
    // The line end at j; false when the next line would begin a run too many.
    auto line_end = [&](std::size_t j) {
        ++lines;
        // (text + j)[-1], not text[j - 1]: at j = 0 the index would wrap.
        bare += (text + j)[-1] != CR;
        std::size_t next = j + 1;
        if (next >= count || text[next] == key)
            return true;
        key = text[next];
        std::uint8_t k = klass_of(key);
        if (k == klass)
            return true;
        if (!end_run(next)) {
            *scanned = next;
            return false;
        }
        klass = k;
        return true;
    };

    // The word at i: settled at once unless a line end in it is followed by
    // a byte other than the key; false as line_end.
    auto scan_word = [&](std::size_t i) {
        std::uint64_t ends = bytes_equal(load_word(text + i), LF);
        if (ends == 0)
            return true;
        if ((ends & ~bytes_equal(load_word(text + i + 1), key)) == 0) {
            lines += count_marked(ends);
            bare += count_marked(ends & ~bytes_equal(load_word(text + i - 1), CR));
            return true;
        }
        for (std::size_t j = i; j < i + WORD_BYTES; ++j)
            if (text[j] == LF && !line_end(j))
                return false;
        return true;
    };

    const std::uint64_t cr = spread(CR);
    const std::uint64_t lf = spread(LF);
    constexpr std::size_t GROUP = 4 * WORD_BYTES;
    std::size_t i = 0;
    for (; i + GROUP <= count; i += GROUP) {
        const std::uint64_t keys = spread(key);
        std::uint64_t odd = 0;        // line ends without CR, or followed by another byte
        std::uint64_t line_ends = 0;  // per byte of the word, the line ends counted
        for (std::size_t w = i; w < i + GROUP; w += WORD_BYTES) {
            std::uint64_t ends = bytes_matching(load_word(text + w), lf);
            odd |= ends & (bytes_differing(load_word(text + w + 1), keys) | bytes_differing(load_word(text + w - 1), cr));
            line_ends += ends >> 7;
        }
        if (odd == 0) {
            lines += byte_sum(line_ends);
            continue;
        }
        for (std::size_t w = i; w < i + GROUP; w += WORD_BYTES)
            if (!scan_word(w))
                return n;
    }
    for (; i + WORD_BYTES <= count; i += WORD_BYTES)
        if (!scan_word(i))
            return n;
    for (; i < count; ++i)
        if (text[i] == LF && !line_end(i))
            return n;
    end_run(count);
    *scanned = count;
    return n;
}
