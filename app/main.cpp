// The process entry: one source file is split, anything else shows the usage
// screen. The argument is passed on untouched; every problem with it shows up
// as a failure to open the In File.
//
// Windows gives the argument in UTF-16, which holds a name of any script
// whatever the system's code page; it is taken that way and made UTF-8 once,
// here, and the file layer makes it UTF-16 again at each call.
#include "app/usage.h"
#include "split/split_run.h"

#include <cstdio>

#ifdef _WIN32
#include <cstdlib>
#include <windows.h>
#endif

namespace {

#ifndef _WIN32
// What the tool prints goes out at its end, or before its messages on
// standard error (flushed there): a buffer of its own spares the C library
// its look at what standard output is, two system calls a run.
char out_buffer[BUFSIZ];
#endif

int run(int argc, char** argv)
{
#ifndef _WIN32
    (void)std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
#endif
    prepare_process();
    if (argc == 2 && !is_help_switch(argv[1])) {
        // The process exits next and gives back the run's memory and files.
        ExitStatus status = split_dictionary(argv[1], RunEnd::LeftToExit);
        if (status == ExitStatus::Interrupted)
            end_interrupted();
        return static_cast<int>(status);
    }
    print_usage();
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv)
{
    // Only the one argument the tool takes is needed; a name that cannot be
    // made UTF-8 (no memory) is passed empty and fails to open.
    char empty[1] = "";
    char* argv[2] = {nullptr, empty};
    char* name = nullptr;
    if (argc == 2) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[1], -1, nullptr, 0, nullptr, nullptr);
        name = n > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(n))) : nullptr;
        if (name != nullptr && WideCharToMultiByte(CP_UTF8, 0, wargv[1], -1, name, n, nullptr, nullptr) == n)
            argv[1] = name;
    }
    int status = run(argc, argv);
    std::free(name);
    return status;
}
#else
int main(int argc, char** argv)
{
    return run(argc, argv);
}
#endif
