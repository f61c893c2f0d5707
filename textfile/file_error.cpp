#include "textfile/file_error.h"

#include "textfile/os_file.h"

const char* reason_text(const FileError& error)
{
    switch (error.reason) {
    case Reason::None:
        return "no error";
    case Reason::System:
        return os_error_text(error.code);
    case Reason::ReadOnly:
        return "read-only file";
    case Reason::SharedFolderLink:
        return "symbolic link in a shared folder";
    case Reason::Locked:
        return "locked by another program";
    case Reason::NamedPipe:
        return "named pipe";
    case Reason::BlockDevice:
        return "block device";
    case Reason::Directory:
        return "Is a directory";
    case Reason::CutShort:
        return "cut short while read";
    case Reason::NothingWritten:
        return "nothing could be written";
    case Reason::Interrupted:
        return "interrupted";
    }
    return "unknown failure";
}

FileError system_error()
{
    int code = os_last_error();
    if (code == 0)
        return {Reason::NothingWritten, 0};
    return {Reason::System, code};
}
