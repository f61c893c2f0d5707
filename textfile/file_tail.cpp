/*
 * Counts the EOF_MARKs that end a file by stepping back from size a block at a time until another
 * byte turns up, so the cost follows the length of the run and not that of the file.
 */
#include "textfile/file_tail.h"

#include "textfile/dos_text.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The tail is read backwards in blocks of this size.
constexpr std::size_t TAIL_BLOCK = 4096;

}  // namespace

bool look_at_tail(const FileHandle& file, std::int64_t size, Tail* tail)
{
    char block[TAIL_BLOCK];
    *tail = Tail();
    for (std::int64_t end = size; end > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(end, TAIL_BLOCK));
        long got = os_read_at(file, block, n, end - static_cast<std::int64_t>(n));
        if (got < 0 || static_cast<std::size_t>(got) != n)
            return false;
        // True when this block starts at offset 0. With size 5000 the first read covers 904 to
        // 5000, and only a second one, of 904 bytes, gets here.
        if (end == static_cast<std::int64_t>(n)) {
            tail->head_size = std::min(n, UNICODE_MARK_MAX);
            std::memcpy(tail->head, block, tail->head_size);
            tail->has_head = true;
        }
        std::size_t i = n;
        while (i > 0 && block[i - 1] == EOF_MARK)
            --i;
        tail->marks += static_cast<std::int64_t>(n - i);
        if (i > 0) {
            tail->before = static_cast<unsigned char>(block[i - 1]);
            return true;
        }
        end -= static_cast<std::int64_t>(n);
    }
    return true;
}
