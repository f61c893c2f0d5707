// TextReader: the In File, read as DOS text. A line ends in LF, CR LF or a
// lone LF alike, and the first Ctrl-Z byte (EOF_MARK) ends the text. The
// bytes come as they stand on disk: the appender stores a CR LF line as it
// is, so nothing is translated on the way in. A file that begins with a
// Unicode byte order mark is no such text, and is refused on opening.
#ifndef LEXICUT_TEXTFILE_TEXT_READER_H
#define LEXICUT_TEXTFILE_TEXT_READER_H

#include "textfile/file_error.h"
#include "textfile/os_file.h"
#include "textfile/unicode_mark.h"

#include <cstddef>
#include <cstdint>

// What TextReader::read returns for a failure, error() then saying why.
constexpr long READ_FAILED = -1;

class TextReader {
public:
    // Opens an existing file; a directory fails, and so does a name that
    // leads through a stranger's link in a shared folder. A regular file is read up
    // to the size it had on opening, less its trailing run of EOF_MARKs,
    // both looked at under a shared lock: a run appending to it under its
    // exclusive lock is seen before or after, never half-way; when the
    // system fails to give either, the open fails with its reason. A file
    // that says it is empty is read to its end only while it goes on saying
    // so, as a special file of /proc does. A file whose first bytes are a
    // Unicode byte order mark fails with the reason that names it; they are
    // read at the start of a regular file under the lock, and from any
    // other file until they show whether they make a mark, which may wait
    // for input (broken off by an interruption: Reason::Interrupted). Those
    // bytes are then the first that read() gives.
    bool open(const char* path);
    // Up to count bytes of text: their number, 0 once the text has ended,
    // READ_FAILED when the system read failed, when the file ended before
    // the size seen on opening and now says it is shorter, or when an
    // interruption broke off a wait for input (error() says
    // Reason::Interrupted).
    long read(char* buffer, std::size_t count);
    bool close() { return file_.close(); }
    const FileError& error() const { return error_; }
    // The bytes of text left to read in a regular file, -1 where the size is
    // not known (a pipe, a terminal).
    std::int64_t left_to_read() const { return limited_ ? remaining_ : -1; }

private:
    bool fail(const FileError& error, bool locked);
    bool measure();
    bool judge_start(const char* bytes, std::size_t size, bool ended);
    bool hold_start();
    long read_text(char* buffer, std::size_t count);

    FileHandle file_;
    FileError error_;
    bool may_wait_ = false;      // a pipe or a terminal: reads may wait
    bool end_of_text_ = false;   // an EOF_MARK was met
    bool limited_ = false;       // reading stops at the size seen on opening
    bool empty_on_opening_ = false;  // of size 0 on opening, and not yet read from
    std::int64_t size_on_opening_ = 0;
    std::int64_t remaining_ = 0;
    // The first bytes of a file that is not read to a size: read on opening
    // to judge them, and handed out first.
    char start_[UNICODE_MARK_MAX] = {};
    std::size_t held_ = 0;
    std::size_t given_ = 0;
    FileError start_error_;  // a read of those bytes failed: told after them
};

#endif
