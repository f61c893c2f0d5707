// FileHandle: the owner of an open file descriptor, the same on every
// platform; only the close beneath it (os_close_descriptor in os_file.h)
// is the platform's.
#ifndef LEXICUT_TEXTFILE_FILE_HANDLE_H
#define LEXICUT_TEXTFILE_FILE_HANDLE_H

// The one owner of an open file descriptor.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Gives up ownership without closing.
    int release();
    // Closes the descriptor; false when the system reports a failure.
    bool close();

private:
    int fd_ = -1;
};

#endif
