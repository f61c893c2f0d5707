// POSIX implementation of the thin file calls.
#include "textfile/os_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// At most as many links as Linux follows in one name.
constexpr int MAX_LINKS = 40;

// procfs, whose links to open files and folders (/proc/self/fd/N,
// /proc/self/cwd) are not paths: their text may name nothing, or another
// file than theirs.
constexpr long PROCFS_MAGIC = 0x9fa0;

int open_at_retrying(int folder, const char* name, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

FileHandle failed_open()
{
    os_keep_error(errno);
    return FileHandle();
}

// The folder's own entry: the walk's descriptor, or the current folder.
bool stat_folder(int folder, struct stat* st)
{
    return folder == AT_FDCWD ? ::fstatat(AT_FDCWD, ".", st, 0) == 0 : ::fstat(folder, st) == 0;
}

// Whether a link may be followed, as Linux decides with protected_symlinks,
// whatever the machine's setting: in a sticky folder that everyone may
// write to, only a link of the user's own or of the folder's owner;
// anywhere else, any link.
bool may_follow(const struct stat& link, const struct stat& folder)
{
    bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The text of the link that fd holds (opened with O_PATH | O_NOFOLLOW):
// the very link that was judged, whatever its name holds by now. Its
// length, or -1.
long read_link(int fd, char* text, std::size_t size)
{
    ssize_t n = ::readlinkat(fd, "", text, size);
    if (n < 0)
        return -1;
    if (static_cast<std::size_t>(n) == size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return static_cast<long>(n);
}

// rest becomes head, a slash and tail (tail may lie in rest itself); false,
// with ENAMETOOLONG, when that is longer than a name the system takes.
bool join_path(char* rest, const char* head, std::size_t head_size, const char* tail)
{
    std::size_t tail_size = std::strlen(tail);
    std::size_t size = head_size + (tail_size > 0 ? 1 + tail_size : 0);
    if (size >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (tail_size > 0) {
        std::memmove(rest + head_size + 1, tail, tail_size);
        rest[head_size] = '/';
    }
    std::memcpy(rest, head, head_size);
    rest[size] = '\0';
    return true;
}

bool on_procfs(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == PROCFS_MAGIC;
}

// Opens name for appending as the kernel would resolve it, but judging
// every link on the way, in the name and in each folder, before it is
// followed: the walk goes from folder descriptor to folder descriptor, a
// link is opened as itself (O_PATH | O_NOFOLLOW), judged by fstat of it and
// of its folder, and followed by the text read from that descriptor, so a
// link put in its place after the judgement is never followed. Only the
// last component is opened by name, with O_NOFOLLOW: a link found there is
// walked through too. first_error is the reason of the open of name already
// tried (ELOOP or EACCES), 0 when none was.
FileHandle open_walking(const char* name, int first_error, OpenRefusal* refusal)
{
    const int flags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW;
    FileHandle held;  // the walk's folder, once it has left the current one
    int folder = AT_FDCWD;
    // What is left to walk, and the component at hand; plain arrays, so the
    // walk needs nothing of the C++ runtime.
    char rest[PATH_MAX];
    char part[NAME_MAX + 1];
    int open_error = first_error;
    int links = 0;
    if (std::strlen(name) >= PATH_MAX) {
        errno = ENAMETOOLONG;  // as the system says of a name so long
        return failed_open();
    }
    std::strcpy(rest, name);
    for (;;) {
        if (rest[0] == '\0') {
            errno = ENOENT;
            return failed_open();
        }
        if (rest[0] == '/') {
            FileHandle root(open_at_retrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
            if (!root)
                return failed_open();
            held = std::move(root);
            folder = held.get();
        }
        // The next component, and what follows it; a name that ends in a
        // slash names a folder, opened as "." (EISDIR, as the kernel says).
        const char* begin = rest + std::strspn(rest, "/");
        if (*begin == '\0')
            begin = ".";
        const std::size_t part_size = std::strcspn(begin, "/");
        const bool last = begin[part_size] == '\0';
        if (part_size > NAME_MAX) {
            errno = ENAMETOOLONG;
            return failed_open();
        }
        std::memcpy(part, begin, part_size);
        part[part_size] = '\0';
        const char* next = begin + part_size;
        next += std::strspn(next, "/");
        // What follows the component: a trailing slash leaves "." to open.
        const char* after = last ? "" : *next == '\0' ? "." : next;

        struct stat st;
        FileHandle entry;
        if (last && open_error == 0) {
            int fd = open_at_retrying(folder, part, flags, 0666);
            if (fd >= 0)
                return FileHandle(fd);
            // A link stops the open: ELOOP, or EACCES where Linux refuses
            // O_CREAT on a stranger's entry in a sticky, world-writable
            // folder, links included, before it looks at O_NOFOLLOW.
            if (errno != ELOOP && errno != EACCES)
                return failed_open();
            open_error = errno;
        }
        entry = FileHandle(open_at_retrying(folder, part, O_PATH | O_NOFOLLOW, 0));
        if (!entry || ::fstat(entry.get(), &st) != 0) {
            // Nothing there to look at: the open's own reason, if it failed.
            if (last)
                errno = open_error;
            return failed_open();
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!last) {
                if (!S_ISDIR(st.st_mode)) {
                    errno = ENOTDIR;
                    return failed_open();
                }
                held = std::move(entry);
                folder = held.get();
                std::memmove(rest, after, std::strlen(after) + 1);
                continue;
            }
            // Refused to a user who is not root: said as the tool says it
            // to root.
            if (open_error == EACCES && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
                *refusal = OpenRefusal::ReadOnly;
                return FileHandle();
            }
            // A link that another program has since replaced by a file:
            // opened again, and counted as a link would be.
            if (open_error == ELOOP && ++links <= MAX_LINKS) {
                open_error = 0;
                continue;
            }
            errno = open_error;
            return failed_open();
        }
        open_error = 0;
        struct stat folder_st;
        if (++links > MAX_LINKS) {
            errno = ELOOP;
            return failed_open();
        }
        if (!stat_folder(folder, &folder_st))
            return failed_open();
        if (!may_follow(st, folder_st)) {
            *refusal = OpenRefusal::SharedFolderLink;
            return FileHandle();
        }
        if (on_procfs(entry.get())) {
            // The kernel follows it; no one else writes in procfs.
            if (last) {
                int fd = open_at_retrying(folder, part, flags & ~O_NOFOLLOW, 0666);
                if (fd >= 0)
                    return FileHandle(fd);
                int why = errno;
                if (why == EACCES && ::fstatat(folder, part, &st, 0) == 0 &&
                    (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
                    *refusal = OpenRefusal::ReadOnly;
                    return FileHandle();
                }
                errno = why;
                return failed_open();
            }
            FileHandle inner(open_at_retrying(folder, part, O_PATH | O_DIRECTORY, 0));
            if (!inner)
                return failed_open();
            held = std::move(inner);
            folder = held.get();
            std::memmove(rest, after, std::strlen(after) + 1);
            continue;
        }
        char target[PATH_MAX];
        long target_size = read_link(entry.get(), target, sizeof target);
        if (target_size < 0 || !join_path(rest, target, static_cast<std::size_t>(target_size), after))
            return failed_open();
    }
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
    // first came just before the wait began.
    int fd = -1;
    errno = EINTR;  // the reason, when an interruption came before the open
    while (interruption == 0) {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR)
            break;
    }
    return FileHandle(fd >= 0 ? fd : failed(fd));
}

FileHandle os_open_append(const char* name, OpenRefusal* refusal, bool)
{
    *refusal = OpenRefusal::None;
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
        return open_walking(name, errno, refusal);
    }
    return open_walking(name, 0, refusal);
}

bool os_stat(const FileHandle& file, FileInfo* info)
{
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return failed(false);
    info->is_regular = S_ISREG(st.st_mode);
    info->is_directory = S_ISDIR(st.st_mode);
    info->is_fifo = S_ISFIFO(st.st_mode);
    info->is_block_device = S_ISBLK(st.st_mode);
    info->has_write_bits = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    info->size = st.st_size;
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
