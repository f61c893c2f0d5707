#include "textfile/dos_text.h"

#include "textfile/byte_words.h"

#include <cstring>

// Lines of a word list are a dozen bytes long, so the loop goes a word at
// a time: a word without LF is stored whole, one with an LF byte by byte.
std::size_t copy_as_dos(const char* in, std::size_t count, char* out, bool after_cr)
{
    char* start = out;
    char before = after_cr ? CR : LF;
    std::size_t i = 0;
    for (; i + WORD_BYTES <= count; i += WORD_BYTES) {
        std::uint64_t w = load_word(in + i);
        if (bytes_equal(w, LF) == 0) {
            store_word(out, w);
            out += WORD_BYTES;
            before = in[i + WORD_BYTES - 1];
            continue;
        }
        for (std::size_t j = i; j < i + WORD_BYTES; ++j) {
            *out = CR;
            out += in[j] == LF && before != CR;
            *out++ = in[j];
            before = in[j];
        }
    }
    for (; i < count; ++i) {
        *out = CR;
        out += in[i] == LF && before != CR;
        *out++ = in[i];
        before = in[i];
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t last_lf(const char* p, std::size_t count)
{
#if defined(__GLIBC__)
    const void* lf = ::memrchr(p, LF, count);
    return lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : count;
#else
    for (std::size_t i = count; i > 0; --i)
        if (p[i - 1] == LF)
            return i - 1;
    return count;
#endif
}
