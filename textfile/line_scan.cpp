// In a sorted list almost every line begins with the same byte as the line
// before, the run's key. So the text goes in groups of 64 bytes, and a
// group whose every line end has its CR and the key after it is settled at
// once (plain_group.h). Only another group is looked at again a word at a
// time, and in a word with such a line end each line end on its own, where
// the class table says whether the run goes on. The counts of the run being
// scanned stay in locals and go to memory when it ends.
#include "textfile/line_scan.h"

#include "textfile/byte_words.h"
#include "textfile/dos_text.h"
#include "textfile/plain_group.h"

std::size_t scan_runs(const char* text, std::size_t count, const std::uint8_t class_of[256], LineRun* runs,
                      std::size_t max_runs, std::size_t* scanned, char fold)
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
    char key = static_cast<char>(text[0] | fold);  // the first byte of the run's last line, folded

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
        if (next >= count || static_cast<char>(text[next] | fold) == key)
            return true;
        key = static_cast<char>(text[next] | fold);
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
        if ((ends & ~bytes_equal(load_word(text + i + 1) | spread(fold), key)) == 0) {
            lines += count_marked(ends);
            bare += count_marked(ends & ~bytes_equal(load_word(text + i - 1), CR));
            return true;
        }
        for (; ends != 0; ends &= ~mark_at(first_marked(ends)))
            if (!line_end(i + first_marked(ends)))
                return false;
        return true;
    };

    std::size_t i = 0;
    for (; i + GROUP_BYTES <= count; i += GROUP_BYTES) {
        unsigned group_lines;
        if (PLAIN_GROUP(text + i, key, fold, &group_lines)) {
            lines += group_lines;
            continue;
        }
        for (std::size_t w = i; w < i + GROUP_BYTES; w += WORD_BYTES)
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
