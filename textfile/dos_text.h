// The byte translations of DOS text mode, as pure functions on memory.
#ifndef LEXICUT_TEXTFILE_DOS_TEXT_H
#define LEXICUT_TEXTFILE_DOS_TEXT_H

#include <cstddef>

constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr char EOF_MARK = 0x1A;

// Replaces every CR LF pair in data[0, count) by one LF, in place; returns the
// new length. A CR not followed by LF within the data is kept.
std::size_t crlf_to_lf(char* data, std::size_t count);

// Copies in[0, count) to out with every LF stored as CR LF; out must have room
// for 2 * count bytes. Returns the number of bytes stored.
std::size_t lf_to_crlf(const char* in, std::size_t count, char* out);

#endif
