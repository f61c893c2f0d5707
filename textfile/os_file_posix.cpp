// POSIX implementation of the thin file calls.
#include "textfile/os_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

bool os_close_descriptor(int fd)
{
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    return ::close(fd) == 0;
}

static int open_retrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

FileHandle os_open_read(const char* path)
{
    return FileHandle(open_retrying(path, O_RDONLY, 0));
}

FileHandle os_open_append(const char* path)
{
    return FileHandle(open_retrying(path, O_RDWR | O_CREAT | O_APPEND, 0666));
}

bool os_stat(const FileHandle& file, FileInfo* info)
{
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return false;
    info->is_regular = S_ISREG(st.st_mode);
    info->is_directory = S_ISDIR(st.st_mode);
    info->is_fifo = S_ISFIFO(st.st_mode);
    info->is_block_device = S_ISBLK(st.st_mode);
    info->has_write_bits = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    info->size = st.st_size;
    return true;
}

long os_read(const FileHandle& file, char* buffer, std::size_t count)
{
    ssize_t n;
    do
        n = ::read(file.get(), buffer, count);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long>(n);
}

long os_read_at(const FileHandle& file, char* buffer, std::size_t count, std::int64_t offset)
{
    ssize_t n;
    do
        n = ::pread(file.get(), buffer, count, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long>(n);
}

long os_write(const FileHandle& file, const char* data, std::size_t count)
{
    ssize_t n;
    do
        n = ::write(file.get(), data, count);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long>(n);
}

bool os_truncate(const FileHandle& file, std::int64_t size)
{
    int rc;
    do
        rc = ::ftruncate(file.get(), static_cast<off_t>(size));
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void os_await_writes(const FileHandle& file)
{
    // Linux copies a write into the file a page at a time and moves the end
    // of the file after each, so a file can be seen to end inside a line
    // that is being written. Writes to one file take its inode lock, and a
    // write of no bytes takes it too: it returns once that line is in.
    ssize_t rc;
    do
        rc = ::write(file.get(), "", 0);
    while (rc < 0 && errno == EINTR);
}

static long long monotonic_ms()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool os_lock(const FileHandle& file, LockMode mode, int wait_ms)
{
    // Tried without waiting, then again after short pauses: a lock that is
    // never given back must not hold the run up for ever. The clock is read
    // only once the first try has failed.
    const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    long long deadline = -1;
    long pause_ms = 1;
    for (;;) {
        if (::flock(file.get(), operation) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return false;
        long long now = monotonic_ms();
        if (deadline < 0)
            deadline = now + wait_ms;
        if (now >= deadline)
            return false;
        struct timespec pause = {0, std::min<long long>(pause_ms, deadline - now) * 1000000};
        ::nanosleep(&pause, nullptr);
        if (pause_ms < 64)
            pause_ms *= 2;
    }
}

bool os_unlock(const FileHandle& file)
{
    int rc;
    do
        rc = ::flock(file.get(), LOCK_UN);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void os_prepare_process()
{
    // Past a file-size limit a write must fail with EFBIG and reach the run as
    // a failed write; the default action of SIGXFSZ would kill the tool
    // mid-line instead.
    std::signal(SIGXFSZ, SIG_IGN);
}
