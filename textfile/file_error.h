// Why a call of the text layer failed: a reason of the system's, or one of
// the tool's own, so that a failure can say why and not only what.
#ifndef LEXICUT_TEXTFILE_FILE_ERROR_H
#define LEXICUT_TEXTFILE_FILE_ERROR_H

#include "textfile/os_file.h"

enum class Reason {
    None,
    System,            // code holds the system's
    ReadOnly,          // no write permission bits: never written, also by root
    SharedFolderLink,  // a stranger's link in a sticky, world-writable folder
    SharedFolderFile,  // a stranger's file in a sticky folder that others or
                       // its group may write to
    Locked,            // another program held its lock past the wait
    NamedPipe,         // a FIFO would swallow what is written to it
    BlockDevice,       // a device with no end to append at
    Directory,
    CutShort,          // the In File got shorter while it was read
    SetFileCutShort,   // a file of the set got shorter while its end was
                       // looked at, locked: another program cut it
    NothingWritten,    // a write stored nothing and the system gave no reason
    Interrupted,       // an interruption broke off a wait
    AlreadyOpen,       // an appender opened again before its commit ended
    // The In File begins with a Unicode byte order mark: text the tool would
    // split wrongly (textfile/unicode_mark.h).
    Utf8Text,
    Utf16LeText,
    Utf16BeText,
    Utf32LeText,
    Utf32BeText,
};

struct FileError {
    Reason reason = Reason::None;
    int code = 0;
    // After a failed write: the system's code of the cut back that failed
    // too, so that part of a line stays in the file; 0 when there was none.
    int cut_code = 0;
};

// The reason as a person reads it: the system's text, or the tool's own.
const char* reason_text(const FileError& error);

// A FileError for the last failed call of the file layer.
FileError system_error();

// A FileError for a read that failed or came back short, made after
// os_forget_error: the system's reason, or CutShort when it gave none (the
// file got shorter while it was looked at).
FileError read_error();

// A FileError for a lock that was not taken: another program's held past
// the wait, an interruption, or the system's reason.
FileError lock_error(LockResult result);

#endif
