/*
 * Turns the outcome of a file-layer call into a FileError, and a FileError into words. The makers
 * draw on the one last-error record that os_last_error reads, so they must run before another
 * failing call overwrites it. read_error and lock_error both leave a system code to system_error.
 */
#include "textfile/file_error.h"

#include "textfile/os_file.h"

const char* reason_text(const FileError& error)
{
    // With no default label here, a compiler can warn when a Reason is added to the enum without a
    // text.
    switch (error.reason) {
    case Reason::None:
        return "no error";
    case Reason::System:
        return os_error_text(error.code);
    case Reason::ReadOnly:
        return "read-only file";
    case Reason::SharedFolderLink:
        return "symbolic link in a shared folder";
    case Reason::SharedFolderFile:
        return "another user's file in a shared folder";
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
    case Reason::SetFileCutShort:
        return "cut short by another program";
    case Reason::NothingWritten:
        return "nothing could be written";
    case Reason::Interrupted:
        return "interrupted";
    case Reason::AlreadyOpen:
        return "already open";
    case Reason::Utf8Text:
        return "UTF-8 text (byte order mark): convert it to a single-byte code page first";
    case Reason::Utf16LeText:
        return "UTF-16 LE text (byte order mark): convert it to a single-byte code page first";
    case Reason::Utf16BeText:
        return "UTF-16 BE text (byte order mark): convert it to a single-byte code page first";
    case Reason::Utf32LeText:
        return "UTF-32 LE text (byte order mark): convert it to a single-byte code page first";
    case Reason::Utf32BeText:
        return "UTF-32 BE text (byte order mark): convert it to a single-byte code page first";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown failure";
}

FileError system_error()
{
    int code = os_last_error();
    if (code == 0)
        return {Reason::NothingWritten, 0};
    return {Reason::System, code};
}

FileError read_error()
{
    // The code is tested first because system_error would turn a 0 into NothingWritten, the wrong
    // reason for a read.
    return os_last_error() != 0 ? system_error() : FileError{Reason::CutShort, 0};
}

FileError lock_error(LockResult result)
{
    switch (result) {
    case LockResult::Locked:
        // Goes on to the empty FileError below, whose Reason::None stands for no failure.
        break;
    case LockResult::TimedOut:
        return {Reason::Locked, 0};
    case LockResult::Interrupted:
        return {Reason::Interrupted, 0};
    case LockResult::Failed:
        return system_error();
    }
    return {};
}
