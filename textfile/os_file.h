// Thin operating-system file calls beneath the text layer. Everything here
// works on raw bytes in binary mode; the DOS text rules live above. Each
// platform has one source file that implements this header, and a test
// binary may link a fake of it instead.
#ifndef LEXICUT_TEXTFILE_OS_FILE_H
#define LEXICUT_TEXTFILE_OS_FILE_H

#include "textfile/file_handle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Closes a descriptor; false when the system reports a failure. FileHandle
// closes through it.
bool os_close_descriptor(int fd);

// The system's code of the last call of this layer that failed: errno, or on
// Windows the code of the call beneath. os_error_text gives its text.
// A call that fails without a reason of the system's (a write that stores
// nothing and reports no error) leaves it at 0 after os_forget_error.
// One record for every platform (os_file_common.cpp): each platform's calls,
// and a fake of them, keep their code there with os_keep_error.
int os_last_error();
void os_forget_error();
void os_keep_error(int code);
const char* os_error_text(int code);

// Writes a message, formatted as printf does, to standard output or error.
// On POSIX it is vfprintf; on Windows the UTF-8 text goes to a console as
// it reads, and elsewhere in the system's ANSI code page.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 2, 3)))
#endif
void os_print(std::FILE* stream, const char* format, ...);

struct FileInfo {
    bool is_regular = false;
    bool is_directory = false;
    bool is_fifo = false;
    bool is_block_device = false;
    bool has_write_bits = false;  // any of the owner, group or other write bits
    bool is_own = true;           // the user running the tool owns it (always,
                                  // where files have no owner to compare)
    std::int64_t size = 0;
};

// Paths and names are UTF-8 on Windows, bytes elsewhere, as the entry got them.

enum class OpenRefusal {
    None,
    SharedFolderLink,  // a link in a sticky, world-writable folder, of a stranger
    SharedFolderFile,  // a file in a sticky folder that others or its group
                       // may write to, of a stranger
    ReadOnly,          // refused by the system: a file without a write permission bit
    Locked,            // Windows: another program kept the file open, not sharing it, past the wait
    Interrupted,       // Windows: an interruption broke off that wait
};
// Opens an existing file for reading only. The wait of a FIFO's open for
// its writer ends at an interruption, with EINTR as the last error. A
// symbolic link on the way is followed as os_open_append follows one;
// otherwise the open fails and *refusal says why. On Windows a file another
// program holds open without sharing it is waited for as a lock is,
// interruptibly; *refusal then says how that ended.
FileHandle os_open_read(const char* path, OpenRefusal* refusal);

// Opens a file of the current folder for reading and writing, creating an
// empty one if needed; every write goes to the end of the file. A symbolic
// link in a sticky, world-writable folder is followed only when it belongs
// to the user running the tool or to the folder's owner, and a file that
// a link led to is refused as os_may_write_strangers refuses one; otherwise
// the open fails and *refusal says why. On Windows another program's open
// of the file that does not share writing is waited for as a lock is; with
// interruptible, an interruption ends that wait.
FileHandle os_open_append(const char* name, OpenRefusal* refusal, bool interruptible = false);

// For the file that this thread's last os_open_append opened, when os_stat
// finds it is not the user's: false when the shared-folder rule refuses it
// (*refusal SharedFolderFile: it lies in a sticky folder that others or its
// group may write to, and the folder's owner does not own it either), or
// when a look at its folder fails (*refusal None, the system's reason kept).
// Only a file that one open of its name gave costs a look: the walk has
// judged any other where it found it.
bool os_may_write_strangers(const FileHandle& file, OpenRefusal* refusal);

bool os_stat(const FileHandle& file, FileInfo* info);

// Reads at the current position: bytes read, 0 at the end, -1 on failure.
// With may_wait (a pipe, a terminal), a wait for input is broken off by an
// interruption: a failure with EINTR as the last error.
long os_read(const FileHandle& file, char* buffer, std::size_t count, bool may_wait);
// Reads at an offset without moving the position; as os_read.
long os_read_at(const FileHandle& file, char* buffer, std::size_t count, std::int64_t offset);
// One write at the end of the file: the bytes stored, which may be fewer
// than count, or -1 when the system stored none.
long os_write(const FileHandle& file, const char* data, std::size_t count);
// Writes all bytes, going on after a short write; false if the system refuses
// any of them. *written is how many were stored, in either case. The same on
// every platform, over os_write.
bool os_write_all(const FileHandle& file, const char* data, std::size_t count, std::size_t* written);
bool os_truncate(const FileHandle& file, std::int64_t size);
// Waits until a write to the file that another process has in progress is
// done, where the system lets that be seen (a write of no bytes waits for
// one in progress on Linux); elsewhere it does nothing.
void os_await_writes(const FileHandle& file);
// Milliseconds from some moment, never going back: for a bound on a wait.
long long os_clock_ms();

// How long a lock held by another program is waited for: far longer than
// another run holds one, short enough that a lock that is never given back
// shows as a failure.
constexpr int LOCK_WAIT_MS = 10000;

enum class LockMode { Shared, Exclusive };
enum class LockResult { Locked, TimedOut, Failed, Interrupted };
// An advisory lock on the whole file, held until os_unlock or the close.
// Another process's lock is waited for up to wait_ms milliseconds (0: tried
// once, TimedOut when it is held); with interruptible, an interruption ends
// the wait at once.
LockResult os_lock(const FileHandle& file, LockMode mode, int wait_ms, bool interruptible);
bool os_unlock(const FileHandle& file);
// Whether closing the descriptor gives its lock back at once. On Linux the
// lock belongs to the open file, which the tool never shares with another
// descriptor; Windows asks for the unlock before the close.
#ifdef _WIN32
constexpr bool CLOSE_ENDS_LOCK = false;
#else
constexpr bool CLOSE_ENDS_LOCK = true;
#endif

// Process-wide settings the file layer relies on; called once by the entry.
// From then on an interruption (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C,
// Ctrl-Break, closing the console) is only recorded: the run looks at it
// where stopping is safe. A setting the system refuses is told on standard
// error, a line each, and the run goes on without it: an interruption, or a
// write past a file-size limit, then ends the process as a kill does.
void os_prepare_process();

// What the platform's part of os_prepare_process could not set up: the code
// of each refusal, as os_last_error gives it, 0 where the setting holds.
struct ProcessSetup {
    int catching = 0;    // an interruption then ends the process where it is
    int waking = 0;      // a wait for input that begins just as an interruption
                         // comes then lasts until input comes or another one
    int size_limit = 0;  // a write past a file-size limit then ends the process
};
// The platform's part of os_prepare_process.
ProcessSetup os_set_up_process();
// The interruption recorded, 0 for none.
int os_interruption();
// Ends the process as the recorded interruption would have; returns only
// when there is none.
void os_end_interrupted();

#endif
