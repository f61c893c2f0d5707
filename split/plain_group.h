// A group of 64 bytes of text in which every line end has its CR before it
// and a given byte after it: in a sorted list almost every group is such
// a one, and it is settled without a branch per line. Two ways to tell,
// the same answer: sixteen bytes at a time where the target has vector
// registers, a word at a time everywhere, and 64 bytes at a time in AVX2
// registers where the processor has them; the tests hold each to a byte
// model.
#ifndef LEXICUT_SPLIT_PLAIN_GROUP_H
#define LEXICUT_SPLIT_PLAIN_GROUP_H

#include "textfile/byte_words.h"
#include "textfile/dos_text.h"
#include "split/line_scan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::size_t GROUP_BYTES = 64;

// True when every LF in p[0, GROUP_BYTES) has a CR before it and after it
// a byte that, OR-ed with fold, is key; *lines is then their number. p[-1]
// and p[GROUP_BYTES] are read.
inline bool plain_group_words(const char* p, char key, char fold, unsigned* lines)
{
    const std::uint64_t lf = spread(LF), cr = spread(CR), keys = spread(key), folds = spread(fold);
    std::uint64_t odd = 0, count = 0;
    for (std::size_t i = 0; i < GROUP_BYTES; i += WORD_BYTES) {
        std::uint64_t ends = bytes_matching(load_word(p + i), lf);
        odd |= ends & (bytes_differing(load_word(p + i + 1) | folds, keys) | bytes_differing(load_word(p + i - 1), cr));
        count += ends >> 7;
    }
    if (odd != 0)
        return false;
    *lines = byte_sum(count);
    return true;
}

// Vectors only where the target has registers for them (SSE2, NEON, AltiVec,
// the z13 vector facility): elsewhere the compiler would do each comparison
// a byte at a time, and warn that a vector returned without them changes
// the ABI (i686 without SSE2).
#if defined(__GNUC__) && (defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__) || defined(__VX__))
#define PLAIN_GROUP_HAS_VECTORS 1
#endif

#if defined(PLAIN_GROUP_HAS_VECTORS)
// A comparison of vectors gives -1 in each lane that holds the byte and 0
// elsewhere, lane by lane in memory order whatever the byte order.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p)
{
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Bytes16 all16(char c)
{
    Bytes16 v;
    std::memset(&v, c, sizeof v);
    return v;
}

inline bool plain_group_vectors(const char* p, char key, char fold, unsigned* lines)
{
    const Bytes16 lf = all16(LF), cr = all16(CR), keys = all16(key), folds = all16(fold);
    Bytes16 odd = {}, count = {};
    for (std::size_t i = 0; i < GROUP_BYTES; i += 16) {
        Bytes16 ends = static_cast<Bytes16>(load16(p + i) == lf);
        Bytes16 framed = static_cast<Bytes16>((load16(p + i + 1) | folds) == keys) & static_cast<Bytes16>(load16(p + i - 1) == cr);
        odd |= ends & ~framed;
        count -= ends;  // -1 in each lane that holds an LF
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &odd, sizeof halves);
    if ((halves[0] | halves[1]) != 0)
        return false;
    std::memcpy(halves, &count, sizeof halves);
    *lines = byte_sum(halves[0]) + byte_sum(halves[1]);
    return true;
}
#define PLAIN_GROUP plain_group_vectors
#else
#define PLAIN_GROUP plain_group_words
#endif

#if LEXICUT_SCAN_AVX2
// The same in AVX2 registers (line_scan_avx2.cpp): only where
// processor_has_avx2().
bool plain_group_avx2(const char* p, char key, char fold, unsigned* lines);
#endif

#endif
