// The owner of a descriptor is the same on every platform; only the close
// beneath it differs.
#include "textfile/file_handle.h"

#include "textfile/os_file.h"

FileHandle::~FileHandle()
{
    if (fd_ >= 0)
        os_close_descriptor(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            os_close_descriptor(fd_);
        fd_ = other.release();
    }
    return *this;
}

int FileHandle::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool FileHandle::close()
{
    return fd_ < 0 || os_close_descriptor(release());
}
