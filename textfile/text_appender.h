// TextAppender: one commit to a file of the ABC set, the only way bytes
// reach one. A commit opens the file, refuses what cannot be appended to,
// takes the exclusive lock, looks at the end under it, stores its bytes,
// cuts back what it stored of a line it could not finish, gives the lock
// back and closes. Under the lock no run of this tool writes the file, so
// what it sees of the end is what the end is.
#ifndef LEXICUT_TEXTFILE_TEXT_APPENDER_H
#define LEXICUT_TEXTFILE_TEXT_APPENDER_H

#include "textfile/file_error.h"
#include "textfile/os_file.h"

#include <cstddef>
#include <cstdint>

class TextAppender {
public:
    TextAppender() = default;
    TextAppender(const TextAppender&) = delete;
    TextAppender& operator=(const TextAppender&) = delete;
    // Only a path that already failed gets here.
    ~TextAppender() { abandon(); }

    // Begins a commit: opens or creates the file, refuses a stranger's file
    // or link in a shared folder, a read-only file, a FIFO and a block device, locks
    // it (another program's lock is waited for up to LOCK_WAIT_MS; with
    // interruptible, an interruption ends the wait), cuts the trailing run
    // of EOF_MARKs and notes whether the last line lacks its LF. False, the
    // file untouched and closed, when any of it fails. On an appender whose
    // commit has not ended, false with AlreadyOpen, that commit going on.
    bool open(const char* name, bool interruptible);
    bool is_open() const { return static_cast<bool>(file_); }

    // Stores bytes as they go to disk (DOS text: every line already ends in
    // CR LF) at the end of the file; the first store of a commit puts a
    // CR LF in front when the file's last line lacks one. False when any
    // byte could not be stored: the file is then cut back to the end of
    // the last line this commit stored whole, or to its size under the lock
    // when there is none, and closed. When that cut fails too, error()
    // keeps the write's reason and the cut's code in cut_code.
    bool store(const char* data, std::size_t count);

    // Ends the commit: gives the lock back and closes. False if the close
    // reports a failure.
    bool close();

    // Ends the commit without its unfinished line: cuts the file back to the
    // end of the last line stored whole, and closes. False if the cut failed;
    // error() then says why.
    bool abandon();

    const FileError& error() const { return error_; }

private:
    bool unlock_and_close();
    bool fail(const FileError& error);
    bool fail_store();
    bool refused(const FileInfo& info);
    bool look_at_end(std::int64_t size);
    bool look_once(std::int64_t* size, char* last);
    bool settle_end(std::int64_t* size, char* last);
    bool read_last_byte(std::int64_t size, char* last);

    FileHandle file_;
    FileError error_;
    bool locked_ = false;
    bool regular_file_ = false;     // locked, its end known: it can be cut back
    bool needs_line_end_ = false;   // its last line lacks one: a CR LF goes
                                    // before the first bytes stored
    std::int64_t size_now_ = 0;     // the size as this commit has left it
    std::int64_t whole_end_ = 0;    // the end of the last line stored whole
};

#endif
