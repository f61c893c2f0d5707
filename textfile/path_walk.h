// The link walk: a name opened as the kernel resolves it, but with every
// symbolic link on the way judged by the shared-folder rule before it is
// followed, whatever the machine's protected_symlinks setting. POSIX only;
// its system calls are those of walk_calls.h.
#ifndef LEXICUT_TEXTFILE_PATH_WALK_H
#define LEXICUT_TEXTFILE_PATH_WALK_H

#include "textfile/file_handle.h"
#include "textfile/os_file.h"

enum class WalkFor {
    Append,  // a file of the set: read and write, created if missing
    Read,    // the In File: read only; the wait of a FIFO's open for its
             // writer is not retried when interrupted (EINTR)
};

// Opens name for its purpose. first_error is the reason of an open of the
// name in the current folder already tried (ELOOP or EACCES), 0 when none
// was. On failure the handle is empty and either *refusal says why, or
// *error holds the system's reason.
FileHandle walk_open(const char* name, WalkFor purpose, int first_error, OpenRefusal* refusal, int* error);

// The shared-folder rule for a file that one open of a name in the current
// folder gave, as the walk judges the file it ends with: refused
// (*refusal SharedFolderFile) when it is not the user's, and the current
// folder is sticky, writable by others or its group, and owned by another
// user than the file. The system's reason when a look fails, else 0.
int judge_strangers_file(int fd, OpenRefusal* refusal);

#endif
