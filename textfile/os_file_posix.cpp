// POSIX implementation of the thin file calls.
#include "textfile/os_file.h"

#include "textfile/path_walk.h"
#include "textfile/walk_calls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Files of the set and In Files pass 4 GiB: the build asks for 64-bit file
// offsets (_FILE_OFFSET_BITS=64), without which a 32-bit system refuses to
// open a file past 2 GiB.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with -D_FILE_OFFSET_BITS=64");

namespace {

// Keeps errno as the reason of the call that failed; returns what it was given.
template <class T>
T failed(T result)
{
    os_keep_error(errno);
    return result;
}

// The interruption, set by the handler and looked at by the run. The
// handler also writes a byte to the pipe, so that a wait for input that
// began just before it still ends: poll sees the byte.
volatile std::sig_atomic_t interruption = 0;
int wake_pipe[2] = {-1, -1};

extern "C" void record_interruption(int signo)
{
    int saved = errno;
    if (interruption == 0)
        interruption = signo;
    if (wake_pipe[1] >= 0) {
        ssize_t unused = ::write(wake_pipe[1], "", 1);
        (void)unused;
    }
    errno = saved;
}

// Makes the wake pipe, both ends closed on exec, and the handler's end never
// blocking; false, errno the reason, when the system refuses any of it.
bool make_wake_pipe()
{
    // One call for the pipe and its flags: every call counts in a short run.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    wake_pipe[0] = ends[0];
    wake_pipe[1] = ends[1];
    return true;
}

int open_retrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// One open that follows no link: ELOOP where the name has one, anywhere
// on its way. ENOSYS where the system has no such call (before Linux 5.6,
// or an emulator without it) or a filter refuses it (EPERM): the walk then
// opens every In File. Not retried once the system has said so.
bool no_openat2 = false;

int open_following_no_link(const char* path)
{
#ifdef SYS_openat2
    if (!no_openat2) {
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = O_RDONLY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        long fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return static_cast<int>(fd);
        no_openat2 = true;
    }
#endif
    errno = ENOSYS;
    return -1;
}

// The file that the walk opened for this thread's last os_open_append, -1
// when one open in the current folder did: the walk has judged it where it
// found it, wherever its links led.
thread_local int walked_file = -1;

FileHandle walked(const char* name, WalkFor purpose, int first_error, OpenRefusal* refusal)
{
    int error = 0;
    FileHandle file = walk_open(name, purpose, first_error, refusal, &error);
    if (!file && *refusal == OpenRefusal::None)
        os_keep_error(error);
    return file;
}

long long monotonic_ms()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool os_close_descriptor(int fd)
{
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    return ::close(fd) == 0 || failed(false);
}

const char* os_error_text(int code)
{
    return std::strerror(code);
}

FileHandle os_open_read(const char* path, OpenRefusal* refusal)
{
    if (refusal != nullptr)
        *refusal = OpenRefusal::None;
    // The open of a FIFO waits for a writer: an interruption ends that wait
    // (the handler does not restart calls), and a second one does if the
    // first came just before the wait began. A name with no link on the way
    // costs one call; the walk judges the links of any other.
    *refusal = OpenRefusal::None;
    int fd = -1;
    errno = EINTR;  // the reason, when an interruption came before the open
    while (interruption == 0) {
        fd = open_following_no_link(path);
        if (fd >= 0 || errno != EINTR)
            break;
    }
    if (fd >= 0)
        return FileHandle(fd);
    // Where Linux judges a link itself (protected_symlinks), its refusal
    // comes first, EACCES: the walk says why as the tool says it.
    if (errno != ELOOP && errno != EACCES && errno != ENOSYS && errno != EPERM)
        return FileHandle(failed(fd));
    FileHandle file;
    int error = EINTR;
    while (interruption == 0) {
        file = walk_open(path, WalkFor::Read, 0, refusal, &error);
        if (file || *refusal != OpenRefusal::None || error != EINTR)
            break;
    }
    if (!file && *refusal == OpenRefusal::None)
        os_keep_error(error);
    return file;
}

FileHandle os_open_append(const char* name, OpenRefusal* refusal, bool)
{
    *refusal = OpenRefusal::None;
    walked_file = -1;
    // A plain file of the current folder costs this one open; the walk
    // begins only where it meets a link (ELOOP, or EACCES, see the walk) or
    // a refusal whose reason needs a look, and at once for a name with
    // folders in it, whose links the open would follow unjudged.
    if (std::strchr(name, '/') == nullptr) {
        int fd = open_retrying(name, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return FileHandle(fd);
        if (errno != ELOOP && errno != EACCES)
            return FileHandle(failed(fd));
        FileHandle file = walked(name, WalkFor::Append, errno, refusal);
        walked_file = file.get();
        return file;
    }
    FileHandle file = walked(name, WalkFor::Append, 0, refusal);
    walked_file = file.get();
    return file;
}

bool os_may_write_strangers(const FileHandle& file, OpenRefusal* refusal)
{
    *refusal = OpenRefusal::None;
    if (file.get() == walked_file)
        return true;
    int error = judge_strangers_file(file.get(), refusal);
    if (error != 0)
        os_keep_error(error);
    return error == 0 && *refusal == OpenRefusal::None;
}

namespace {

// The look at a file asks for its type, mode, owner and size only, never
// its times. A look at the times makes a kernel that keeps fine-grained
// times (Linux 6.13 and later) stamp the next change with one, so every
// commit's write would mark the inode dirty again, and the read of the
// last byte its access time: a few per cent of a large sorted run on ext4.
// Where statx is missing (an older kernel, a filter that refuses it), fstat.
bool look_by_fstat(int fd, mode_t* mode, uid_t* owner, std::int64_t* size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    *mode = st.st_mode;
    *owner = st.st_uid;
    *size = st.st_size;
    return true;
}

#if defined(STATX_SIZE) && defined(AT_EMPTY_PATH)
#define LEXICUT_HAS_STATX 1
bool statx_refused = false;
#endif

bool look_without_times(int fd, mode_t* mode, uid_t* owner, std::int64_t* size)
{
#if LEXICUT_HAS_STATX
    if (!statx_refused) {
        struct statx sx;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE, &sx) == 0) {
            *mode = sx.stx_mode;
            *owner = sx.stx_uid;
            *size = static_cast<std::int64_t>(sx.stx_size);
            return true;
        }
        if (errno != ENOSYS && errno != EPERM)
            return false;
        statx_refused = true;
    }
#endif
    return look_by_fstat(fd, mode, owner, size);
}

}  // namespace

bool os_stat(const FileHandle& file, FileInfo* info)
{
    mode_t mode;
    uid_t owner;
    std::int64_t size;
    if (!look_without_times(file.get(), &mode, &owner, &size))
        return failed(false);
    info->is_regular = S_ISREG(mode);
    info->is_directory = S_ISDIR(mode);
    info->is_fifo = S_ISFIFO(mode);
    info->is_block_device = S_ISBLK(mode);
    info->has_write_bits = (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    info->is_own = owner == walk_user();
    info->size = size;
    return true;
}

long os_read(const FileHandle& file, char* buffer, std::size_t count, bool may_wait)
{
    for (;;) {
        if (may_wait && interruption != 0) {
            errno = EINTR;
            return failed(-1L);
        }
        if (may_wait && wake_pipe[0] >= 0) {
            struct pollfd ready[2] = {{file.get(), POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
            int rc = ::poll(ready, 2, -1);
            if (rc < 0 && errno != EINTR)
                return failed(-1L);
            if (rc <= 0 || (ready[1].revents & POLLIN) != 0)
                continue;  // the loop looks at the interruption first
        }
        ssize_t n = ::read(file.get(), buffer, count);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return failed(-1L);
    }
}

long os_read_at(const FileHandle& file, char* buffer, std::size_t count, std::int64_t offset)
{
    ssize_t n;
    do
        n = ::pread(file.get(), buffer, count, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n < 0 ? failed(-1L) : static_cast<long>(n);
}

long os_write(const FileHandle& file, const char* data, std::size_t count)
{
    ssize_t n;
    do
        n = ::write(file.get(), data, count);
    while (n < 0 && errno == EINTR);
    return n < 0 ? failed(-1L) : static_cast<long>(n);
}

bool os_truncate(const FileHandle& file, std::int64_t size)
{
    int rc;
    do
        rc = ::ftruncate(file.get(), static_cast<off_t>(size));
    while (rc != 0 && errno == EINTR);
    return rc == 0 || failed(false);
}

void os_await_writes(const FileHandle& file)
{
    // Linux copies a write into the file a page at a time and moves the end
    // of the file after each, so a file can be seen to end inside a line
    // that another program is writing. Writes to one file take its inode
    // lock, and a write of no bytes takes it too: it returns once that
    // write is in.
    ssize_t rc;
    do
        rc = ::write(file.get(), "", 0);
    while (rc < 0 && errno == EINTR);
}

long long os_clock_ms()
{
    return monotonic_ms();
}

LockResult os_lock(const FileHandle& file, LockMode mode, int wait_ms, bool interruptible)
{
    // Tried without waiting, then again after short pauses: a lock that is
    // never given back must not hold the run up for ever. The clock is read
    // only once the first try has failed.
    const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    long long deadline = -1;
    long pause_ms = 1;
    for (;;) {
        if (::flock(file.get(), operation) == 0)
            return LockResult::Locked;
        if (errno != EINTR && errno != EWOULDBLOCK)
            return failed(LockResult::Failed);
        if (interruptible && interruption != 0)
            return LockResult::Interrupted;
        if (errno == EINTR)
            continue;
        long long now = monotonic_ms();
        if (deadline < 0)
            deadline = now + wait_ms;
        if (now >= deadline)
            return LockResult::TimedOut;
        // At most 64 ms: the nanoseconds fit the 32-bit long of tv_nsec.
        struct timespec pause = {0, static_cast<long>(std::min<long long>(pause_ms, deadline - now) * 1000000)};
        ::nanosleep(&pause, nullptr);  // an interruption cuts it short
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
    return rc == 0 || failed(false);
}

ProcessSetup os_set_up_process()
{
    ProcessSetup setup;
    walk_fix_user();
    // Past a file-size limit a write must fail with EFBIG and reach the run as
    // a failed write; the default action of SIGXFSZ would kill the tool
    // mid-line instead.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
        setup.size_limit = errno;

    // Without the pipe a wait for input still ends at an interruption, by
    // EINTR, unless the signal came just before the wait began.
    if (!make_wake_pipe())
        setup.waking = errno;

    // A signal that ends the run is only recorded, so that no write is cut
    // off inside a line: the kernel stops a long write at a page boundary
    // when a fatal signal comes in, but not for one that is caught. No
    // SA_RESTART: a wait for input must come back. A signal ignored on
    // entry (nohup, a background job) stays ignored.
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = record_interruption;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (::sigaction(signo, &action, nullptr) != 0 && setup.catching == 0)
            setup.catching = errno;
    }
    return setup;
}

int os_interruption()
{
    return interruption;
}

void os_end_interrupted()
{
    int signo = interruption;
    if (signo == 0)
        return;
    std::fflush(stdout);
    std::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    _exit(128 + signo);  // only if the signal did not end the process
}

void os_print(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}
