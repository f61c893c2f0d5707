// The scan a word at a time, for any sink (line_scan.h): the gatherer's,
// which copies each run to its file's copy (batches.cpp), and the one the
// tests and the benchmark store runs with (scan_runs.cpp). In a sorted list
// almost every line begins with the same byte as the line before, the run's
// key. So the text goes in groups of 64 bytes, and a group whose every line
// end has its CR and the key after it is settled at once (plain_group.h).
// Only another group is looked at again a word at a time, and in a word
// with such a line end each line end on its own, where the bucket table
// says whether the run goes on. The counts of the run being scanned stay in
// locals and go to the sink when it ends.
#ifndef LEXICUT_SPLIT_SCAN_WORDS_H
#define LEXICUT_SPLIT_SCAN_WORDS_H

#include "split/plain_group.h"
#include "textfile/byte_words.h"
#include "textfile/dos_text.h"

#include <cstddef>
#include <cstdint>

// The runs of text[0, count), each handed to sink; *scanned is where the
// last one it took ends. count > 0.
template <class Sink>
inline void scan_words(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold, Sink& sink,
                std::size_t* scanned)
{
    auto bucket_at = [&](char c) { return bucket_of[static_cast<unsigned char>(c)]; };
    std::size_t begin = 0;
    std::uint8_t bucket = bucket_at(text[0]);
    std::uint32_t lines = 0;
    std::uint32_t bare = 0;
    char key = static_cast<char>(text[0] | fold);  // the first byte of the run's last line, folded

    // Ends the run at end; false when the sink takes no more.
    auto end_run = [&](std::size_t end) {
        bool more = sink.take(begin, end, lines, bare, bucket);
        begin = end;
        lines = bare = 0;
        return more;
    };
    // The line end at j; false when the sink takes no more.
    auto line_end = [&](std::size_t j) {
        ++lines;
        // (text + j)[-1], not text[j - 1]: at j = 0 the index would wrap.
        bare += (text + j)[-1] != CR;
        std::size_t next = j + 1;
        if (next >= count || static_cast<char>(text[next] | fold) == key)
            return true;
        key = static_cast<char>(text[next] | fold);
        std::uint8_t next_bucket = bucket_at(key);
        if (next_bucket == bucket)
            return true;
        if (!end_run(next)) {
            *scanned = next;
            return false;
        }
        bucket = next_bucket;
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
                return;
    }
    for (; i + WORD_BYTES <= count; i += WORD_BYTES)
        if (!scan_word(i))
            return;
    for (; i < count; ++i)
        if (text[i] == LF && !line_end(i))
            return;
    end_run(count);
    *scanned = count;
}


#endif
