// The calls of os_file.h that are the same on every platform, over the thin
// ones of each platform's own file.
#include "textfile/os_file.h"

#include <cstdio>

namespace {

// The code of the last failed call; each platform's calls set it with
// os_keep_error, in the form that its os_error_text reads.
int last_error = 0;

// A setting the system refused, and what the run is without it.
void tell_refused(int code, const char* without)
{
    if (code != 0)
        os_print(stderr, "lexicut: %s: %s\n", without, os_error_text(code));
}

}  // namespace

int os_last_error()
{
    return last_error;
}

void os_forget_error()
{
    last_error = 0;
}

void os_keep_error(int code)
{
    last_error = code;
}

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

void os_prepare_process()
{
    // None of them is needed to split a file, so none fails the run; but
    // whoever stops it must know that it then ends as a kill would end it.
    ProcessSetup setup = os_set_up_process();
    tell_refused(setup.catching, "an interruption will end the run as a kill does");
    tell_refused(setup.waking, "a wait for input may outlast an interruption");
    tell_refused(setup.size_limit, "a write past the file-size limit will end the run as a kill does");
    std::fflush(stderr);
}
