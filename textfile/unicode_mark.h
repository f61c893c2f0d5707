// The byte order marks that Unicode text begins with. The tool reads text in
// a single-byte code page, one byte a letter; a file that begins with one of
// these marks is Unicode, whose lines it would split wrongly, so the In File
// is refused when it begins with one. The price is one single-byte text: a
// Windows-1251 text whose first letters are "п»ї" has the bytes of the
// UTF-8 mark, and is refused too.
#ifndef LEXICUT_TEXTFILE_UNICODE_MARK_H
#define LEXICUT_TEXTFILE_UNICODE_MARK_H

#include <cstddef>

enum class UnicodeMark {
    None,       // the bytes begin with no mark
    Undecided,  // more bytes could still make a mark, or change which one
    Utf8,       // EF BB BF
    Utf16Le,    // FF FE
    Utf16Be,    // FE FF
    Utf32Le,    // FF FE 00 00, looked at before the UTF-16 LE mark it begins with
    Utf32Be,    // 00 00 FE FF
};

// The most bytes a judgement needs.
constexpr std::size_t UNICODE_MARK_MAX = 4;

// The mark that the first size bytes of a file begin with; ended says that
// they are all the bytes there are. A mark holds no LF, so bytes still
// Undecided never hold a whole line.
UnicodeMark unicode_mark(const char* bytes, std::size_t size, bool ended);

#endif
