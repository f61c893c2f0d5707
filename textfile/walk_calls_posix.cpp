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

namespace {

// Every commit compares the owner of its file with the user: once the
// entry has fixed it, that costs no call.
uid_t the_user = 0;
bool user_fixed = false;

}  // namespace

void walk_fix_user()
{
    the_user = ::geteuid();
    user_fixed = true;
}

uid_t walk_user()
{
    return user_fixed ? the_user : ::geteuid();
}
