// The bytes of DOS text, and the one change a line needs on its way from
// the In File to the ABC set: on disk every line ends in CR LF. A line read
// with CR LF goes out as it came; only a lone LF gets its CR.
#ifndef LEXICUT_TEXTFILE_DOS_TEXT_H
#define LEXICUT_TEXTFILE_DOS_TEXT_H

#include <cstddef>

constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr char EOF_MARK = 0x1A;

// Copies in[0, count) to out with a CR put before every LF that has none
// before it; after_cr says that the byte before in[0] is a CR. out must
// have room for 2 * count bytes. Returns the number of bytes stored.
std::size_t copy_as_dos(const char* in, std::size_t count, char* out, bool after_cr);

// The offset of the last LF in p[0, count), or count when there is none;
// searched at the machine's width where the C library can (a long line
// puts it far from the end).
std::size_t last_lf(const char* p, std::size_t count);

#endif
