// Windows implementation of the thin file calls. Files are opened by the
// system's wide-character calls, then given a descriptor of the C runtime,
// which the file handle holds; reads, writes and waits go to the system's
// own calls beneath it. Nothing is translated: no line end, no Ctrl-Z, so the
// bytes are the same as on any other platform and the DOS text rules above
// stay the only ones.
//
// Names come in UTF-8 and are made UTF-16 in one place at each call; a path
// too long for the system's plain form is made absolute and given the
// \\?\ form that has no such limit. A failure of a system call keeps the
// system's code, and its text is the one Windows has for it, in the
// system's language.
//
// Another program's open of a file without sharing it (an editor, a
// spreadsheet) is the lock Windows has: it is waited for as another run's
// lock is.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include "textfile/os_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// A system write takes a DWORD count.
constexpr std::size_t MAX_CALL = INT_MAX;

// The code kept for a failure: a system call's as its negative, errno of a
// runtime call as it is, so that the two kinds never mix.
int system_code(DWORD code)
{
    return -static_cast<int>(code);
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

// UTF-16 of a UTF-8 text, from the heap, or null (no memory, or a text
// that is no UTF-8).
wchar_t* wide_of(const char* text, int bytes, int* length)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
    if (n <= 0)
        return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc((static_cast<std::size_t>(n) + 1) * sizeof(wchar_t)));
    if (wide == nullptr)
        return nullptr;
    MultiByteToWideChar(CP_UTF8, 0, text, bytes, wide, n);
    wide[n] = L'\0';
    *length = n;
    return wide;
}

// A path as the system's wide calls take it. One of MAX_PATH or more
// characters is made absolute, which also resolves "." and "..", and given
// the \\?\ form (\\?\UNC\ for a share), which has no limit on the length.
class WidePath {
public:
    explicit WidePath(const char* path)
    {
        int n = 0;
        wide_ = wide_of(path, -1, &n);
        if (wide_ == nullptr || n - 1 < MAX_PATH)
            return;
        // A name in that form already, or a device's (\\.\): taken as it is.
        if (wide_[0] == L'\\' && wide_[1] == L'\\' && (wide_[2] == L'?' || wide_[2] == L'.') && wide_[3] == L'\\')
            return;
        DWORD full = GetFullPathNameW(wide_, 0, nullptr, nullptr);
        auto* long_form = full > 0 ? static_cast<wchar_t*>(std::malloc((full + 8) * sizeof(wchar_t))) : nullptr;
        if (long_form == nullptr)
            return;
        wchar_t* at = long_form + 6;
        DWORD got = GetFullPathNameW(wide_, full, at, nullptr);
        if (got == 0 || got >= full) {
            std::free(long_form);
            return;
        }
        if (at[0] == L'\\' && at[1] == L'\\') {
            // \\server\share\... becomes \\?\UNC\server\share\...
            std::memcpy(long_form, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
            std::memmove(long_form + 7, at + 1, got * sizeof(wchar_t));
        } else {
            std::memcpy(long_form, L"\\\\?\\", 4 * sizeof(wchar_t));
            std::memmove(long_form + 4, at, (got + 1) * sizeof(wchar_t));
        }
        std::free(wide_);
        wide_ = long_form;
    }
    ~WidePath() { std::free(wide_); }
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    // Null when the path could not be made (no memory, no UTF-8).
    const wchar_t* get() const { return wide_; }

private:
    wchar_t* wide_ = nullptr;
};

HANDLE handle_of(const FileHandle& file)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
}

// The wait for a lock held by another program: tried without waiting, then
// again after short pauses, up to wait_ms in all, so that a lock that is
// never given back does not hold the run up for ever.
class LockWait {
public:
    explicit LockWait(int wait_ms) : wait_ms_(wait_ms) {}
    // Pauses before the next try; false once the time is up.
    bool pause()
    {
        ULONGLONG now = GetTickCount64();
        if (deadline_ == 0)
            deadline_ = now + static_cast<ULONGLONG>(wait_ms_);
        if (now >= deadline_)
            return false;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause_ms_, deadline_ - now)));
        if (pause_ms_ < 64)
            pause_ms_ *= 2;
        return true;
    }

private:
    int wait_ms_;
    ULONGLONG deadline_ = 0;
    DWORD pause_ms_ = 1;
};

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

// Opens with the system's wide call. A file that another program holds open
// without sharing it (or a part of it locked) is waited for as a lock is;
// *refusal says how a wait ended that did not end in the open.
HANDLE open_waiting(const char* path, DWORD access, DWORD disposition, bool interruptible, OpenRefusal* refusal)
{
    WidePath wide(path);
    if (wide.get() == nullptr) {
        os_keep_error(system_code(ERROR_INVALID_NAME));
        return INVALID_HANDLE_VALUE;
    }
    // Others may go on reading and writing the file: another run, or the
    // run itself when its In File is a file of the set. The handle is not
    // inherited: a child process started later gets none of our files.
    LockWait wait(LOCK_WAIT_MS);
    for (;;) {
        HANDLE handle = CreateFileW(wide.get(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        DWORD code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) {
            os_keep_error(system_code(code));
            return INVALID_HANDLE_VALUE;
        }
        if (interruptible && interruption != 0) {
            *refusal = OpenRefusal::Interrupted;
            os_keep_error(EINTR);
            return INVALID_HANDLE_VALUE;
        }
        if (!wait.pause()) {
            *refusal = OpenRefusal::Locked;
            os_keep_error(system_code(code));
            return INVALID_HANDLE_VALUE;
        }
    }
}

// The runtime's descriptor for a handle of the system, which then owns it.
FileHandle descriptor_of(HANDLE handle, int flags)
{
    if (handle == INVALID_HANDLE_VALUE)
        return FileHandle();
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        os_keep_error(errno);
        CloseHandle(handle);
        return FileHandle();
    }
    return FileHandle(fd);
}

// The system's text for a code, in UTF-8, without its closing full stop
// and line end.
const char* system_text(DWORD code)
{
    static char text[1024];
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, wide,
                             sizeof wide / sizeof wide[0], nullptr);
    while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ' || wide[n - 1] == L'.'))
        --n;
    int bytes = n > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text, sizeof text - 1,
                                            nullptr, nullptr)
                      : 0;
    if (bytes <= 0)
        std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
    else
        text[bytes] = '\0';
    return text;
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
    return system_text(static_cast<DWORD>(-code));
}

// A message is all ASCII but for the names and the system's texts. ASCII
// goes out as it is; the rest is shown by the console as UTF-16, or, where
// the stream is not a console (a file, a pipe), made the system's ANSI code
// page, as a program's output is expected to be there.
void os_print(std::FILE* stream, const char* format, ...)
{
    char small[1024];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return;
    char* text = small;
    if (static_cast<std::size_t>(n) >= sizeof small) {
        text = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (text == nullptr)
            return;
        va_start(args, format);
        std::vsnprintf(text, static_cast<std::size_t>(n) + 1, format, args);
        va_end(args);
    }
    bool ascii = true;
    for (int i = 0; i < n && ascii; ++i)
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    int length = 0;
    wchar_t* wide = ascii ? nullptr : wide_of(text, n, &length);
    if (wide == nullptr) {
        std::fwrite(text, 1, static_cast<std::size_t>(n), stream);
    } else {
        HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
        DWORD mode;
        if (GetConsoleMode(handle, &mode)) {
            std::fflush(stream);
            DWORD written;
            WriteConsoleW(handle, wide, static_cast<DWORD>(length), &written, nullptr);
        } else {
            int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
            char* ansi = bytes > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes))) : nullptr;
            if (ansi != nullptr && WideCharToMultiByte(CP_ACP, 0, wide, length, ansi, bytes, nullptr, nullptr) == bytes)
                std::fwrite(ansi, 1, static_cast<std::size_t>(bytes), stream);
            else
                std::fwrite(text, 1, static_cast<std::size_t>(n), stream);
            std::free(ansi);
        }
        std::free(wide);
    }
    if (text != small)
        std::free(text);
}

FileHandle os_open_read(const char* path, OpenRefusal* refusal)
{
    OpenRefusal ignored;
    OpenRefusal* why = refusal != nullptr ? refusal : &ignored;
    *why = OpenRefusal::None;
    return descriptor_of(open_waiting(path, GENERIC_READ, OPEN_EXISTING, true, why), _O_RDONLY);
}

FileHandle os_open_append(const char* name, OpenRefusal* refusal, bool interruptible)
{
    // Windows has no sticky folders: no link is refused for its owner.
    *refusal = OpenRefusal::None;
    HANDLE handle = open_waiting(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, interruptible, refusal);
    if (handle == INVALID_HANDLE_VALUE && os_last_error() == system_code(ERROR_ACCESS_DENIED)) {
        WidePath wide(name);
        DWORD attributes = wide.get() != nullptr ? GetFileAttributesW(wide.get()) : INVALID_FILE_ATTRIBUTES;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            *refusal = OpenRefusal::ReadOnly;
        os_keep_error(system_code(ERROR_ACCESS_DENIED));
    }
    return descriptor_of(handle, _O_RDWR | _O_APPEND);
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
        DWORD got = 0;
        if (ReadFile(handle_of(file), buffer, static_cast<DWORD>(count), &got, nullptr))
            return static_cast<long>(got);
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE)
            return 0;
        return failed_system(-1L);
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
    // A read at an offset moves the position of a handle like this one:
    // it is put back, since the caller's next os_read must go on where it
    // left off.
    HANDLE handle = handle_of(file);
    LARGE_INTEGER zero = {}, saved, at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(handle, zero, &saved, FILE_CURRENT) || !SetFilePointerEx(handle, at, nullptr, FILE_BEGIN))
        return failed_system(-1L);
    long n = os_read(file, buffer, count, false);
    if (!SetFilePointerEx(handle, saved, nullptr, FILE_BEGIN))
        return failed_system(-1L);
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
    // Every write goes to the end, wherever the position is left.
    HANDLE handle = handle_of(file);
    LARGE_INTEGER at;
    at.QuadPart = size;
    return (SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle)) || failed_system(false);
}

void os_await_writes(const FileHandle&)
{
    // Nothing to wait for: the system gives no way to see a write still in
    // progress.
}

long long os_clock_ms()
{
    return static_cast<long long>(GetTickCount64());
}

LockResult os_lock(const FileHandle& file, LockMode mode, int wait_ms, bool interruptible)
{
    HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE)
        return failed_runtime(LockResult::Failed);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    LockWait wait(wait_ms);
    for (;;) {
        OVERLAPPED at = lock_byte();
        if (LockFileEx(handle, flags, 0, 1, 0, &at))
            return LockResult::Locked;
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return failed_system(LockResult::Failed);
        if (interruptible && interruption != 0)
            return LockResult::Interrupted;
        if (!wait.pause())
            return LockResult::TimedOut;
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
