// The calls of os_file.h that are the same on every platform, over the thin
// ones of each platform's own file.
#include "textfile/os_file.h"

bool os_write_all(const FileHandle& file, const char* data, std::size_t count, std::size_t* written)
{
    *written = 0;
    while (count > 0) {
        long n = os_write(file, data, count);
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<std::size_t>(n);
        *written += static_cast<std::size_t>(n);
    }
    return true;
}
