#include "textfile/dos_text.h"

#include "textfile/byte_words.h"

#include <cstring>

// Lines of a word list are a dozen bytes long, so a library call per line
// would cost more than the bytes. The loops below go a word at a time and
// handle a word that holds the byte looked for without a branch per byte;
// only a run that goes on for several words is handed to memchr.

namespace {

// Stores the bytes of in[0, BLOCK_BYTES) at out, leaving out each CR whose
// next byte (in[BLOCK_BYTES] for the last) is LF; returns the number kept.
// Whole words are loaded and stored: in[0, BLOCK_BYTES + 16) must be
// readable, out[0, BLOCK_BYTES + 16) writable, and when both lie in one
// buffer out must be at least WRITE_LAG bytes before in, so that no store
// reaches a byte still to be loaded.
constexpr std::size_t WRITE_LAG = 2 * WORD_BYTES;

std::size_t compact_block(const char* in, char* out)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < BLOCK_BYTES; i += WORD_BYTES) {
        std::uint64_t w = load_word(in + i);
        std::uint64_t drop = bytes_equal(w, CR) & bytes_equal(load_word(in + i + 1), LF);
        if ((drop & (drop - 1)) == 0) {
            // At most one pair, the usual case: the bytes before its CR, then
            // the rest of the word from its LF on. Without a pair, at = 7
            // and the second store puts the last byte back where it was.
            std::size_t skip = drop != 0;
            std::size_t at = first_marked(drop);
            std::uint64_t rest = load_word(in + i + at + skip);
            store_word(out + kept, w);
            store_word(out + kept + at, rest);
            kept += WORD_BYTES - skip;
        } else {
            // Lines of a few bytes: two pairs in one word.
            for (std::size_t j = i; j < i + WORD_BYTES; ++j) {
                out[kept] = in[j];
                kept += !((in[j] == CR) & (in[j + 1] == LF));
            }
        }
    }
    return kept;
}

// A run that has gone on for blocks without c is probably long: the rest of
// it, up to the next c or the end, goes to the library in one call. Both
// pointers move past it; memmove, since crlf_to_lf works in place.
template <class In>
void move_run(In** in, char** out, const char* end, char c)
{
    const void* next = std::memchr(*in, c, static_cast<std::size_t>(end - *in));
    std::size_t run = static_cast<std::size_t>((next != nullptr ? static_cast<const char*>(next) : end) - *in);
    std::memmove(*out, *in, run);
    *out += run;
    *in += run;
}

// A block without c is stored as it stands, and both pointers move past
// it; after a few such blocks in a row the rest of the run goes to
// move_run. False, and nothing moved, when the block at *in holds c.
// *clean counts the blocks in a row without c.
template <class In>
bool skip_clean_block(In** in, char** out, const char* end, char c, int* clean)
{
    if (block_has_byte(*in, c)) {
        *clean = 0;
        return false;
    }
    std::memmove(*out, *in, BLOCK_BYTES);
    *out += BLOCK_BYTES;
    *in += BLOCK_BYTES;
    if (++*clean == SHORT_RUN_BLOCKS) {
        move_run(in, out, end, c);
        *clean = 0;
    }
    return true;
}

}  // namespace

std::size_t crlf_to_lf(char* data, std::size_t count)
{
    char* end = data + count;
    char* p = static_cast<char*>(std::memchr(data, CR, count));
    if (p == nullptr)
        return count;
    // Bytes before out are final and out never passes p: a byte is stored
    // only where one has already been read.
    char* out = p;
    int clean = 0;  // blocks in a row without CR
    while (static_cast<std::size_t>(end - p) >= BLOCK_BYTES + 2 * WORD_BYTES) {
        if (skip_clean_block(&p, &out, end, CR, &clean))
            continue;
        if (static_cast<std::size_t>(p - out) >= WRITE_LAG) {
            out += compact_block(p, out);
        } else {
            // Until a few pairs have been dropped, a byte at a time. Each
            // byte is stored; out moves on past it unless it is the CR of a
            // pair, which the LF then overwrites.
            for (std::size_t i = 0; i < BLOCK_BYTES; ++i) {
                *out = p[i];
                out += !((p[i] == CR) & (p[i + 1] == LF));
            }
        }
        p += BLOCK_BYTES;
    }
    // The last few bytes; the last of all is kept whatever it is.
    for (; p + 1 < end; ++p) {
        *out = *p;
        out += !((*p == CR) & (p[1] == LF));
    }
    if (p < end)
        *out++ = *p;
    return static_cast<std::size_t>(out - data);
}

std::size_t lf_to_crlf(const char* in, std::size_t count, char* out)
{
    const char* end = in + count;
    char* start = out;
    int clean = 0;  // blocks in a row without LF
    // Whole words are loaded up to 15 bytes past in and stored up to 16
    // past out; out has room for that while 16 input bytes are left.
    while (static_cast<std::size_t>(end - in) >= BLOCK_BYTES + 2 * WORD_BYTES) {
        if (skip_clean_block(&in, &out, end, LF, &clean))
            continue;
        for (const char* block_end = in + BLOCK_BYTES; in < block_end; in += WORD_BYTES) {
            std::uint64_t w = load_word(in);
            std::uint64_t lf = bytes_equal(w, LF);
            if ((lf & (lf - 1)) == 0) {
                // At most one LF, the usual case: the bytes before it, a CR,
                // then the rest from the LF on. Without one, at = 7 and the
                // second store puts the last byte back over the CR.
                std::size_t add = lf != 0;
                std::size_t at = first_marked(lf);
                store_word(out, w);
                out[at] = CR;
                store_word(out + at + add, load_word(in + at));
                out += WORD_BYTES + add;
            } else {
                // A CR is stored before every byte and kept only before an LF.
                for (std::size_t i = 0; i < WORD_BYTES; ++i) {
                    *out = CR;
                    out += in[i] == LF;
                    *out++ = in[i];
                }
            }
        }
    }
    for (; in < end; ++in) {
        *out = CR;
        out += *in == LF;
        *out++ = *in;
    }
    return static_cast<std::size_t>(out - start);
}
