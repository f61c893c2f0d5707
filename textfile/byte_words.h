// Eight bytes at a time: the byte loops of the text path load a word, mark
// the bytes in it that equal a given one, and store it whole, so a short
// line costs no library call. The marks are exact and kept in memory order,
// so the results do not depend on the byte order of the machine.
#ifndef LEXICUT_TEXTFILE_BYTE_WORDS_H
#define LEXICUT_TEXTFILE_BYTE_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::size_t WORD_BYTES = 8;

// A run without the byte wanted that has gone on for this many words is
// probably long: the rest of it goes to the library's memchr and memcpy,
// which are faster on long runs than a word at a time.
constexpr int SHORT_RUN_WORDS = 4;

// Blocks of eight words: with lines of a dozen bytes every block holds a
// line end and with long lines almost none does, so the test per block is
// one the processor guesses right.
constexpr std::size_t BLOCK_BYTES = 8 * WORD_BYTES;
constexpr int SHORT_RUN_BLOCKS = 2;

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

// 0x80 in each byte of w that equals c, 0 in the others, with no false
// marks: x is zero exactly where w holds c, and adding 0x7f to the low seven
// bits of a byte sets its top bit unless they are all zero.
inline std::uint64_t bytes_equal(std::uint64_t w, char c)
{
    const std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t low7 = ones * 0x7f;
    std::uint64_t x = w ^ (ones * static_cast<unsigned char>(c));
    return ~(((x & low7) + low7) | x | low7);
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

inline bool block_has_byte(const char* p, char c)
{
    std::uint64_t marks = 0;
    for (std::size_t i = 0; i < BLOCK_BYTES; i += WORD_BYTES)
        marks |= bytes_equal(load_word(p + i), c);
    return marks != 0;
}

#endif
