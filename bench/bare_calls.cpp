// A yardstick for user and system time: nothing but cheap system calls
// (getppid), so all the user time it is charged is what the machine
// accounts to user mode around a system call. bare_calls [COUNT]
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    long count = argc > 1 ? std::atol(argv[1]) : 4000000;
    for (long i = 0; i < count; ++i)
        (void)getppid();
    return 0;
}
