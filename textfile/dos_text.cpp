#include "textfile/dos_text.h"

#include <cstring>

std::size_t crlf_to_lf(char* data, std::size_t count)
{
    char* end = data + count;
    char* p = static_cast<char*>(std::memchr(data, CR, count));
    if (p == nullptr)
        return count;
    char* out = p;
    while (p < end) {
        // p is at a CR.
        if (p + 1 < end && p[1] == LF) {
            *out++ = LF;
            p += 2;
        } else {
            *out++ = CR;
            p += 1;
        }
        char* next = static_cast<char*>(std::memchr(p, CR, static_cast<std::size_t>(end - p)));
        if (next == nullptr)
            next = end;
        std::size_t run = static_cast<std::size_t>(next - p);
        std::memmove(out, p, run);
        out += run;
        p = next;
    }
    return static_cast<std::size_t>(out - data);
}

std::size_t lf_to_crlf(const char* in, std::size_t count, char* out)
{
    const char* end = in + count;
    char* start = out;
    while (in < end) {
        const char* lf = static_cast<const char*>(std::memchr(in, LF, static_cast<std::size_t>(end - in)));
        const char* stop = lf != nullptr ? lf : end;
        std::size_t run = static_cast<std::size_t>(stop - in);
        std::memcpy(out, in, run);
        out += run;
        in = stop;
        if (lf != nullptr) {
            *out++ = CR;
            *out++ = LF;
            ++in;
        }
    }
    return static_cast<std::size_t>(out - start);
}
