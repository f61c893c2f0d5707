// The walk's calls, made on the system.
#include "textfile/walk_calls.h"

#include <fcntl.h>
#include <unistd.h>

int walk_openat(int folder, const char* name, int flags, mode_t mode)
{
    return ::openat(folder, name, flags | O_CLOEXEC, mode);
}

int walk_fstat(int fd, struct stat* st)
{
    return ::fstat(fd, st);
}

int walk_fstatat(int folder, const char* name, struct stat* st, int flags)
{
    return ::fstatat(folder, name, st, flags);
}

ssize_t walk_readlinkat(int fd, char* text, std::size_t size)
{
    return ::readlinkat(fd, "", text, size);
}

int walk_fstatfs(int fd, struct statfs* fs)
{
    return ::fstatfs(fd, fs);
}

uid_t walk_user()
{
    return ::geteuid();
}
