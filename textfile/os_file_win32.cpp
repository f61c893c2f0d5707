// Windows implementation of the thin file calls, over the C runtime's
// descriptors. Every file is opened in binary mode, so the runtime never
// translates line ends or stops at a Ctrl-Z: the bytes are the same as on
// any other platform, and the DOS text rules above stay the only ones.
// Writes and waits for input go to the system's own calls beneath the
// descriptor: only they tell how many bytes a failed write stored, and only
// their waits can be broken off.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include "textfile/os_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// The runtime's read takes an unsigned int count and returns int, and a
// system write takes a DWORD.
constexpr std::size_t MAX_CALL = INT_MAX;

// The code kept for a system call's failure: errno of a runtime call is
// kept as it is, the code of a system call as its negative, so that the two
// kinds of code never mix. The common ones read as the runtime's text for
// the same failure.
int system_code(DWORD code)
{
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    default:
        return -static_cast<int>(code);
    }
}

template <class T>
T failed_runtime(T result)
{
    os_keep_error(errno);
    return result;
}

template <class T>
T failed_system(T result)
{
    os_keep_error(system_code(GetLastError()));
    return result;
}

int open_binary(const char* path, int flags)
{
    // _O_NOINHERIT: a child process started later gets none of our files.
    return ::_open(path, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

HANDLE handle_of(const FileHandle& file)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
}

// The console's events, recorded for the run. A wait for input on the
// main thread is cancelled, so that it ends at once. Closing the console
// ends the process once the handler returns, so then the handler waits,
// a few seconds at most, for the run to finish its block and end itself.
volatile LONG interruption = 0;
volatile LONG ending = 0;
HANDLE main_thread = nullptr;

BOOL WINAPI on_console_event(DWORD event)
{
    int signo;
    switch (event) {
    case CTRL_C_EVENT:
        signo = 2;  // SIGINT
        break;
    case CTRL_BREAK_EVENT:
        signo = 21;  // SIGBREAK
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signo = 1;  // as a hang-up
        break;
    default:
        return FALSE;
    }
    InterlockedCompareExchange(&interruption, signo, 0);
    if (main_thread != nullptr)
        CancelSynchronousIo(main_thread);
    if (signo == 1)
        for (int waited = 0; waited < 4500 && ending == 0; waited += 10)
            Sleep(10);
    return TRUE;
}

// Windows locks are mandatory: a locked byte cannot be read or written
// through any other handle. So the lock is taken on one byte far past any
// real data, where it only makes other runs wait for it, as an advisory
// lock would, and never stands in the way of a reader or another writer.
OVERLAPPED lock_byte()
{
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

}  // namespace

bool os_close_descriptor(int fd)
{
    return ::_close(fd) == 0 || failed_runtime(false);
}

const char* os_error_text(int code)
{
    if (code >= 0)
        return std::strerror(code);
    static char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(-code), 0, text, sizeof text, nullptr);
    // The system's texts end in a full stop and a line end.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    if (n == 0)
        std::snprintf(text, sizeof text, "system error %d", -code);
    else
        text[n] = '\0';
    return text;
}

FileHandle os_open_read(const char* path, OpenRefusal* refusal)
{
    *refusal = OpenRefusal::None;
    int fd = open_binary(path, _O_RDONLY);
    return FileHandle(fd >= 0 ? fd : failed_runtime(fd));
}

FileHandle os_open_append(const char* name, OpenRefusal* refusal)
{
    // Windows has no sticky folders: no link is refused for its owner.
    *refusal = OpenRefusal::None;
    int fd = open_binary(name, _O_RDWR | _O_CREAT | _O_APPEND);
    if (fd < 0 && errno == EACCES) {
        DWORD attributes = GetFileAttributesA(name);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            *refusal = OpenRefusal::ReadOnly;
            return FileHandle();
        }
        errno = EACCES;
    }
    return FileHandle(fd >= 0 ? fd : failed_runtime(fd));
}

bool os_may_write_strangers(const FileHandle&, OpenRefusal* refusal)
{
    // Never asked: every file is the user's here (FileInfo::is_own).
    *refusal = OpenRefusal::None;
    return true;
}

bool os_stat(const FileHandle& file, FileInfo* info)
{
    struct _stati64 st;
    if (::_fstati64(file.get(), &st) != 0)
        return failed_runtime(false);
    info->is_regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    info->is_directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    // A pipe, also a FIFO of the file system beneath (under Wine).
    info->is_fifo = (st.st_mode & _S_IFMT) == _S_IFIFO;
    // Windows has no block devices to open by a file name.
    info->is_block_device = false;
    // The runtime clears the write bit for a file with the read-only
    // attribute. A device or a pipe has no such attribute, and the runtime
    // gives it no permission bits at all.
    info->has_write_bits = (st.st_mode & _S_IWRITE) != 0 || (!info->is_regular && !info->is_directory);
    info->size = st.st_size;
    return true;
}

namespace {

// A wait for input broken off by an interruption: a failure with EINTR, as
// on POSIX.
long broken_off()
{
    os_keep_error(EINTR);
    return -1L;
}

}  // namespace

long os_read(const FileHandle& file, char* buffer, std::size_t count, bool may_wait)
{
    if (count > MAX_CALL)
        count = MAX_CALL;
    if (!may_wait) {
        int n = ::_read(file.get(), buffer, static_cast<unsigned>(count));
        return n < 0 ? failed_runtime(-1L) : static_cast<long>(n);
    }
    if (interruption != 0)
        return broken_off();
    DWORD got = 0;
    // A read that an interruption cancelled may also end as a success with
    // nothing read (so under Wine), which is no end of the input.
    if (ReadFile(handle_of(file), buffer, static_cast<DWORD>(count), &got, nullptr))
        return got == 0 && interruption != 0 ? broken_off() : static_cast<long>(got);
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE)
        return 0;  // the writer has closed its end
    if (interruption != 0)
        return broken_off();
    return failed_system(-1L);
}

long os_read_at(const FileHandle& file, char* buffer, std::size_t count, std::int64_t offset)
{
    // There is no positioned read in the runtime: move there, read, and move
    // back, since the caller's next os_read must go on where it left off.
    int fd = file.get();
    __int64 saved = ::_lseeki64(fd, 0, SEEK_CUR);
    if (saved < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0)
        return failed_runtime(-1L);
    long n = os_read(file, buffer, count, false);
    if (::_lseeki64(fd, saved, SEEK_SET) < 0)
        return failed_runtime(-1L);
    return n;
}

long os_write(const FileHandle& file, const char* data, std::size_t count)
{
    if (count > MAX_CALL)
        count = MAX_CALL;
    HANDLE handle = handle_of(file);
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_END))
        return failed_system(-1L);
    // A failed write may still have stored part of the data, and says how
    // much: that part counts.
    DWORD done = 0;
    if (WriteFile(handle, data, static_cast<DWORD>(count), &done, nullptr))
        return static_cast<long>(done);
    failed_system(0);
    return done > 0 ? static_cast<long>(done) : -1L;
}

bool os_truncate(const FileHandle& file, std::int64_t size)
{
    errno_t rc = ::_chsize_s(file.get(), size);
    if (rc == 0)
        return true;
    os_keep_error(rc);
    return false;
}

void os_await_writes(const FileHandle&)
{
    // Nothing to wait for: the system gives no way to see a write still in
    // progress.
}

LockResult os_lock(const FileHandle& file, LockMode mode, int wait_ms, bool interruptible)
{
    HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE)
        return failed_runtime(LockResult::Failed);
    // Tried without waiting, then again after short pauses: a lock that is
    // never given back must not hold the run up for ever.
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    ULONGLONG deadline = 0;
    DWORD pause_ms = 1;
    for (;;) {
        OVERLAPPED at = lock_byte();
        if (LockFileEx(handle, flags, 0, 1, 0, &at))
            return LockResult::Locked;
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return failed_system(LockResult::Failed);
        if (interruptible && interruption != 0)
            return LockResult::Interrupted;
        ULONGLONG now = GetTickCount64();
        if (deadline == 0)
            deadline = now + static_cast<ULONGLONG>(wait_ms);
        if (now >= deadline)
            return LockResult::TimedOut;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause_ms, deadline - now)));
        if (pause_ms < 64)
            pause_ms *= 2;
    }
}

bool os_unlock(const FileHandle& file)
{
    HANDLE handle = handle_of(file);
    OVERLAPPED at = lock_byte();
    return (handle != INVALID_HANDLE_VALUE && UnlockFileEx(handle, 0, 1, 0, &at) != 0) || failed_system(false);
}

ProcessSetup os_set_up_process()
{
    ProcessSetup setup;
    // Standard output in text mode would turn every LF of a message into
    // CR LF; the tool's output is the same bytes as everywhere else.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Without a handle of the main thread the handler cannot cancel its
    // wait for input: that wait then lasts until input comes.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        setup.waking = system_code(GetLastError());
        main_thread = nullptr;
    }
    // Without the handler the system's own ends the process at once.
    if (!SetConsoleCtrlHandler(on_console_event, TRUE))
        setup.catching = system_code(GetLastError());
    return setup;
}

int os_interruption()
{
    return static_cast<int>(interruption);
}

void os_end_interrupted()
{
    if (interruption == 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    InterlockedExchange(&ending, 1);
    // The code a process ended by Ctrl-C has.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
