// Eight bytes at a time: the byte loops of the text path load a word and
// mark the bytes in it that equal a given one, so a short line costs no
// library call and no branch per byte. The marks are exact and kept in
// memory order, so the results do not depend on the byte order of the
// machine.
#ifndef LEXICUT_TEXTFILE_BYTE_WORDS_H
#define LEXICUT_TEXTFILE_BYTE_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::size_t WORD_BYTES = 8;

inline std::uint64_t load_word(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void store_word(char* p, std::uint64_t w)
{
    std::memcpy(p, &w, sizeof w);
}

// Every byte of the word c.
inline std::uint64_t spread(char c)
{
    return 0x0101010101010101u * static_cast<unsigned char>(c);
}

// 0x80 in each byte of w that equals the same byte of pattern, 0 in the
// others, with no false marks: x is zero exactly where they are equal, and
// adding 0x7f to the low seven bits of a byte sets its top bit unless they
// are all zero.
inline std::uint64_t bytes_matching(std::uint64_t w, std::uint64_t pattern)
{
    const std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
    std::uint64_t x = w ^ pattern;
    return ~(((x & low7) + low7) | x | low7);
}

// 0x80 in each byte of w that differs from the same byte of pattern, 0 in
// the others: the complement of bytes_matching, a step cheaper.
inline std::uint64_t bytes_differing(std::uint64_t w, std::uint64_t pattern)
{
    const std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
    std::uint64_t x = w ^ pattern;
    return (((x & low7) + low7) | x) & ~low7;
}

// 0x80 in each byte of w that equals c, 0 in the others.
inline std::uint64_t bytes_equal(std::uint64_t w, char c)
{
    return bytes_matching(w, spread(c));
}

// The offset in memory of the first byte marked in mask (a result of
// bytes_equal); 7, the last, when none is, so that the callers need no
// branch for that case. Where the compiler can count trailing zeros on a
// little-endian machine that is one instruction; elsewhere a loop looks at
// the bytes.
inline std::size_t first_marked(std::uint64_t mask)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::size_t>(__builtin_ctzll(mask | (std::uint64_t{1} << 63))) / 8;
#else
    unsigned char bytes[WORD_BYTES];
    std::memcpy(bytes, &mask, sizeof mask);
    std::size_t i = 0;
    while (i < WORD_BYTES - 1 && bytes[i] == 0)
        ++i;
    return i;
#endif
}

// The mask with only byte at (in memory order) marked, as bytes_equal marks.
inline std::uint64_t mark_at(std::size_t at)
{
    unsigned char bytes[WORD_BYTES] = {};
    bytes[at] = 0x80;
    std::uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

// The sum of the eight bytes of w, which must not exceed 255: the
// multiplication adds them up in the top byte. Arithmetic only, so the same
// on either byte order.
inline unsigned byte_sum(std::uint64_t w)
{
    return static_cast<unsigned>((w * 0x0101010101010101u) >> 56);
}

// How many bytes mask (a result of bytes_equal) marks: each mark becomes a
// 1 in its own byte, and byte_sum adds them up.
inline unsigned count_marked(std::uint64_t mask)
{
    return byte_sum(mask >> 7);
}

#endif
