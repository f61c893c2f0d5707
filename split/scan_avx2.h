// The scan of scan_words.h, 64 bytes at a time in AVX2 registers, for the
// x86 processors that have them. Only these functions are compiled for
// AVX2, by their target attribute; the rest of the program keeps the
// build's own instruction set and calls them only where the processor says
// it has AVX2. A group of 64 bytes gives three masks, one bit per byte:
// its LFs, the bytes after a CR and the bytes before the key. A group whose
// every LF has both is settled by a count of its bits; in another, each LF
// is looked at on its own, as in the word scan.
#ifndef LEXICUT_SPLIT_SCAN_AVX2_H
#define LEXICUT_SPLIT_SCAN_AVX2_H

#include "split/line_scan.h"

#if LEXICUT_SCAN_AVX2

#include "split/plain_group.h"
#include "textfile/dos_text.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define LEXICUT_AVX2 __attribute__((target("avx2,popcnt,bmi")))

// One bit per byte of p[0, 64), in memory order: where the byte, OR-ed
// with fold, is c.
LEXICUT_AVX2 inline std::uint64_t bytes_are(const char* p, char c, char fold)
{
    const __m256i cs = _mm256_set1_epi8(c), folds = _mm256_set1_epi8(fold);
    __m256i low = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), folds);
    __m256i high = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), folds);
    std::uint32_t low_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cs)));
    std::uint32_t high_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cs)));
    return low_bits | static_cast<std::uint64_t>(high_bits) << 32;
}

struct GroupBits {
    std::uint64_t ends;      // the LFs
    std::uint64_t after_cr;  // the bytes after a CR
    std::uint64_t plain;     // those that are also before the key
};

// The group at p; p[-1] and p[GROUP_BYTES] are read.
LEXICUT_AVX2 inline GroupBits group_bits(const char* p, char key, char fold)
{
    GroupBits g;
    g.ends = bytes_are(p, LF, 0);
    g.after_cr = g.ends == 0 ? 0 : bytes_are(p - 1, CR, 0);
    g.plain = g.after_cr & bytes_are(p + 1, key, fold);
    return g;
}

// The runs of text[0, count), each handed to sink; *scanned is where the
// last one it took ends. count > 0.
template <class Sink>
LEXICUT_AVX2 inline void scan_avx2(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold,
                            Sink& sink, std::size_t* scanned)
{
    std::size_t begin = 0;
    std::uint8_t bucket = bucket_of[static_cast<unsigned char>(text[0])];
    std::uint32_t lines = 0;
    std::uint32_t bare = 0;
    char key = static_cast<char>(text[0] | fold);  // the first byte of the run's last line, folded

    // Each LF of the group at offset at, on its own; false when the sink
    // takes no more. Only in the last group may the line after an LF be
    // past the text.
    auto each_line_end = [&](std::size_t at, const GroupBits& g, bool last) {
        const std::uint64_t bare_ends = g.ends & ~g.after_cr;
        for (std::uint64_t ends = g.ends; ends != 0; ends &= ends - 1) {
            unsigned bit = static_cast<unsigned>(__builtin_ctzll(ends));
            ++lines;
            bare += static_cast<std::uint32_t>(bare_ends >> bit) & 1;
            std::size_t next = at + bit + 1;
            if ((last && next >= count) || static_cast<char>(text[next] | fold) == key)
                continue;
            key = static_cast<char>(text[next] | fold);
            std::uint8_t next_bucket = bucket_of[static_cast<unsigned char>(key)];
            if (next_bucket == bucket)
                continue;
            if (!sink.take(begin, next, lines, bare, bucket)) {
                *scanned = next;
                return false;
            }
            begin = next;
            lines = bare = 0;
            bucket = next_bucket;
        }
        return true;
    };

    // Every group but the last, which may be short. The plain ones, nearly
    // all of a sorted list's, in a loop of their own that calls nothing: a
    // call clobbers every vector register, so a sink that calls out of line
    // (the gatherer's) would have the loop reload its constants each group.
    std::size_t i = 0;
    while (i + GROUP_BYTES < count) {
        GroupBits g = group_bits(text + i, key, fold);
        while ((g.ends & ~g.plain) == 0) {
            lines += static_cast<std::uint32_t>(__builtin_popcountll(g.ends));
            i += GROUP_BYTES;
            if (i + GROUP_BYTES >= count)
                break;
            g = group_bits(text + i, key, fold);
        }
        if (i + GROUP_BYTES >= count)
            break;
        if (!each_line_end(i, g, false))
            return;
        i += GROUP_BYTES;
    }
    // The last, from a copy padded with bytes that end no line.
    char tail[1 + GROUP_BYTES + 1] = {};
    tail[0] = (text + i)[-1];
    std::memcpy(tail + 1, text + i, count - i);
    GroupBits g = group_bits(tail + 1, key, fold);
    if ((g.ends & ~g.plain) == 0)
        lines += static_cast<std::uint32_t>(__builtin_popcountll(g.ends));
    else if (!each_line_end(i, g, true))
        return;
    sink.take(begin, count, lines, bare, bucket);
    *scanned = count;
}


#endif

#endif
