// Most words of a sorted list hold line ends whose next lines begin with
// the same byte as the line before: such a word is settled by three loads
// and a few masks. A word where the first byte changes is looked at byte by
// byte, and the class table says whether the run goes on.
#include "textfile/line_scan.h"

#include "textfile/byte_words.h"
#include "textfile/dos_text.h"

std::size_t scan_runs(const char* text, std::size_t count, const std::uint8_t class_of[256], LineRun* runs,
                      std::size_t max_runs, std::size_t* scanned)
{
    *scanned = 0;
    if (count == 0 || max_runs == 0)
        return 0;
    auto klass = [&](char c) { return class_of[static_cast<unsigned char>(c)]; };
    std::size_t n = 1;
    LineRun* run = runs;
    *run = {0, 0, 0, 0, klass(text[0])};
    char key = text[0];  // the first byte of the run's last line

    // The line end at j; false when the next line would begin a run too many.
    auto line_end = [&](std::size_t j) {
        ++run->lines;
        run->bare_lfs += text[j - 1] != CR;
        std::size_t next = j + 1;
        if (next >= count || text[next] == key)
            return true;
        key = text[next];
        std::uint8_t k = klass(key);
        if (k == run->klass)
            return true;
        run->end = static_cast<std::uint32_t>(next);
        if (n == max_runs) {
            *scanned = next;
            return false;
        }
        run = &runs[n++];
        *run = {static_cast<std::uint32_t>(next), 0, 0, 0, k};
        return true;
    };

    std::size_t i = 0;
    for (; i + WORD_BYTES <= count; i += WORD_BYTES) {
        std::uint64_t lf = bytes_equal(load_word(text + i), LF);
        if (lf == 0)
            continue;
        // A mark at m: the byte after text[i + m], or the one before it.
        std::uint64_t next_is_key = bytes_equal(load_word(text + i + 1), key);
        if ((lf & ~next_is_key) == 0) {
            run->lines += count_marked(lf);
            run->bare_lfs += count_marked(lf & ~bytes_equal(load_word(text + i - 1), CR));
            continue;
        }
        for (std::size_t j = i; j < i + WORD_BYTES; ++j)
            if (text[j] == LF && !line_end(j))
                return n;
    }
    for (; i < count; ++i)
        if (text[i] == LF && !line_end(i))
            return n;
    run->end = static_cast<std::uint32_t>(count);
    *scanned = count;
    return n;
}
