// Thin operating-system file calls beneath TextFile. Everything here works on
// raw bytes in binary mode; the DOS text rules live in text_file.cpp. Each
// platform has one source file that implements this header.
#ifndef LEXICUT_TEXTFILE_OS_FILE_H
#define LEXICUT_TEXTFILE_OS_FILE_H

#include "textfile/file_handle.h"

#include <cstddef>
#include <cstdint>

// Closes a descriptor; false when the system reports a failure. FileHandle
// closes through it.
bool os_close_descriptor(int fd);

struct FileInfo {
    bool is_regular = false;
    bool is_directory = false;
    bool is_fifo = false;
    bool is_block_device = false;
    bool has_write_bits = false;  // any of the owner, group or other write bits
    std::int64_t size = 0;
};

// Opens an existing file for reading only.
FileHandle os_open_read(const char* path);
// Opens for reading and writing, creating an empty file if needed; every
// write goes to the end of the file.
FileHandle os_open_append(const char* path);
bool os_stat(const FileHandle& file, FileInfo* info);
// Reads at the current position: bytes read, 0 at the end, -1 on failure.
long os_read(const FileHandle& file, char* buffer, std::size_t count);
// Reads at an offset without moving the position; as os_read.
long os_read_at(const FileHandle& file, char* buffer, std::size_t count, std::int64_t offset);
// One write at the end of the file: the bytes stored, which may be fewer
// than count, or -1 on failure.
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

enum class LockMode { Shared, Exclusive };
// An advisory lock on the whole file, held until os_unlock or the close.
// Another process's lock is waited for up to wait_ms milliseconds, then
// the call fails, as it does when the system cannot lock the file.
bool os_lock(const FileHandle& file, LockMode mode, int wait_ms);
bool os_unlock(const FileHandle& file);

// Process-wide settings the file layer relies on; called once by the entry.
void os_prepare_process();

#endif
