// The system calls the link walk makes, and nothing else of the system's:
// walk_calls_posix.cpp makes them, and a test binary may link a fake of them
// in their place, so that the walk's judgement runs as any user. Each
// returns as the call does, errno the reason of a failure; none retries an
// interruption (the walk decides that).
#ifndef LEXICUT_TEXTFILE_WALK_CALLS_H
#define LEXICUT_TEXTFILE_WALK_CALLS_H

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

int walk_openat(int folder, const char* name, int flags, mode_t mode);
int walk_fstat(int fd, struct stat* st);
int walk_fstatat(int folder, const char* name, struct stat* st, int flags);
// The text of the link that fd holds (opened with O_PATH | O_NOFOLLOW):
// readlinkat(fd, "", ...).
ssize_t walk_readlinkat(int fd, char* text, std::size_t size);
int walk_fstatfs(int fd, struct statfs* fs);
// The user the tool runs as (its effective uid). Asked of the system at
// each call until walk_fix_user, which the process's setup calls: from then
// on the user is the one it was then (the tool never changes it; a test may).
uid_t walk_user();
void walk_fix_user();

#endif
