// Windows implementation of the thin file calls, over the C runtime's
// descriptors. Every file is opened in binary mode, so the runtime never
// translates line ends or stops at a Ctrl-Z: the bytes are the same as on
// any other platform, and the DOS text rules above stay the only ones.
#include "textfile/os_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// The runtime's read and write take an unsigned int count and return int.
constexpr std::size_t MAX_CALL = INT_MAX;

int open_binary(const char* path, int flags)
{
    // _O_NOINHERIT: a child process started later gets none of our files.
    return ::_open(path, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

}  // namespace

bool os_close_descriptor(int fd)
{
    return ::_close(fd) == 0;
}

FileHandle os_open_read(const char* path)
{
    return FileHandle(open_binary(path, _O_RDONLY));
}

FileHandle os_open_append(const char* path)
{
    // The runtime moves to the end of the file before every write.
    return FileHandle(open_binary(path, _O_RDWR | _O_CREAT | _O_APPEND));
}

bool os_stat(const FileHandle& file, FileInfo* info)
{
    struct _stati64 st;
    if (::_fstati64(file.get(), &st) != 0)
        return false;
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

long os_read(const FileHandle& file, char* buffer, std::size_t count)
{
    if (count > MAX_CALL)
        count = MAX_CALL;
    int n = ::_read(file.get(), buffer, static_cast<unsigned>(count));
    return n < 0 ? -1 : static_cast<long>(n);
}

long os_read_at(const FileHandle& file, char* buffer, std::size_t count, std::int64_t offset)
{
    // There is no positioned read in the runtime: move there, read, and move
    // back, since the caller's next os_read must go on where it left off.
    int fd = file.get();
    __int64 saved = ::_lseeki64(fd, 0, SEEK_CUR);
    if (saved < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    long n = os_read(file, buffer, count);
    if (::_lseeki64(fd, saved, SEEK_SET) < 0)
        return -1;
    return n;
}

long os_write(const FileHandle& file, const char* data, std::size_t count)
{
    if (count > MAX_CALL)
        count = MAX_CALL;
    int n = ::_write(file.get(), data, static_cast<unsigned>(count));
    return n < 0 ? -1 : static_cast<long>(n);
}

bool os_truncate(const FileHandle& file, std::int64_t size)
{
    return ::_chsize_s(file.get(), size) == 0;
}

void os_await_writes(const FileHandle&)
{
    // Nothing to wait for: the runtime gives no way to see a write still in
    // progress, and a write of no bytes does not reach the system.
}

namespace {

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

bool os_lock(const FileHandle& file, LockMode mode, int wait_ms)
{
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Tried without waiting, then again after short pauses: a lock that is
    // never given back must not hold the run up for ever.
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    ULONGLONG deadline = 0;
    DWORD pause_ms = 1;
    for (;;) {
        OVERLAPPED at = lock_byte();
        if (LockFileEx(handle, flags, 0, 1, 0, &at))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return false;
        ULONGLONG now = GetTickCount64();
        if (deadline == 0)
            deadline = now + static_cast<ULONGLONG>(wait_ms);
        if (now >= deadline)
            return false;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause_ms, deadline - now)));
        if (pause_ms < 64)
            pause_ms *= 2;
    }
}

bool os_unlock(const FileHandle& file)
{
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
    OVERLAPPED at = lock_byte();
    return handle != INVALID_HANDLE_VALUE && UnlockFileEx(handle, 0, 1, 0, &at) != 0;
}

void os_prepare_process()
{
    // Standard output in text mode would turn every LF of a message into
    // CR LF; the tool's output is the same bytes as everywhere else.
    ::_setmode(::_fileno(stdout), _O_BINARY);
}
