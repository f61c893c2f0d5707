#include "textfile/unicode_mark.h"

namespace {

struct Mark {
    UnicodeMark mark;
    const char* bytes;
    std::size_t size;
};

// In the order they are looked at: the UTF-32 LE mark begins with the UTF-16
// LE one, and wins when its two zeros follow.
const Mark MARKS[] = {
    {UnicodeMark::Utf32Le, "\xFF\xFE\x00\x00", 4},
    {UnicodeMark::Utf8, "\xEF\xBB\xBF", 3},
    {UnicodeMark::Utf16Le, "\xFF\xFE", 2},
    {UnicodeMark::Utf16Be, "\xFE\xFF", 2},
    {UnicodeMark::Utf32Be, "\x00\x00\xFE\xFF", 4},
};

}  // namespace

UnicodeMark unicode_mark(const char* bytes, std::size_t size, bool ended)
{
    for (const Mark& m : MARKS) {
        std::size_t same = 0;
        while (same < m.size && same < size && bytes[same] == m.bytes[same])
            ++same;
        if (same == m.size)
            return m.mark;
        // The bytes so far are the start of this mark: the next ones decide,
        // unless there are none.
        if (same == size && !ended)
            return UnicodeMark::Undecided;
    }
    return UnicodeMark::None;
}
