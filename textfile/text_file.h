// TextFile: a file read or appended to as DOS text. On disk a line ends in
// CR LF and a Ctrl-Z byte (EOF_MARK) marks the end of the text; in memory a
// line ends in LF alone. The translation is done here over the binary file
// calls of os_file.h, so it is the same on every platform.
#ifndef LEXICUT_TEXTFILE_TEXT_FILE_H
#define LEXICUT_TEXTFILE_TEXT_FILE_H

#include "textfile/os_file.h"

#include <cstddef>
#include <cstdint>

// How long a lock held by another program is waited for before the open
// fails: far longer than another run holds one, short enough that a lock
// that is never given back shows as a failure.
constexpr int LOCK_WAIT_MS = 10000;

class TextFile {
public:
    // Mode "rt": an existing file, for reading; a regular file is read up
    // to the size it had on opening, less its trailing end marks. Mode
    // "at+": reading and writing, created if missing, writes at the end,
    // the trailing run of EOF_MARKs cut off and the end of a last line
    // without LF kept apart from what is written next. Any other mode fails.
    bool open(const char* path, const char* mode);
    bool is_open() const { return static_cast<bool>(file_); }

    // Delivers up to count translated bytes: their number, 0 once the text
    // has ended, -1 when the system read failed or the file ended before
    // the size seen on opening.
    long read(char* buffer, std::size_t count);

    // Stores count bytes at the end of the file, each LF as CR LF; ends_line
    // says that the data ends where a line ends. False if any byte could
    // not be stored: the file is then cut back (see cut_back) and takes no
    // more data.
    bool write(const char* data, std::size_t count, bool ends_line);

    // Cuts the file back to the end of the last line stored whole through
    // this TextFile, or to its length after opening when there is none,
    // unless its size shows that someone else has written to it meanwhile.
    // False when the cut itself fails.
    bool cut_back();

    // False when the system reports a failure on closing.
    bool close();

private:
    bool open_for_reading(const char* path);
    bool open_for_append(const char* path);
    bool settle_end(std::int64_t size);
    long read_raw(char* buffer, std::size_t count);

    FileHandle file_;

    // Reading.
    bool end_of_text_ = false;    // an EOF_MARK was met
    bool source_ended_ = false;   // the file itself has no more bytes
    bool read_failed_ = false;
    int held_ = -1;               // a raw byte already read, first of the next chunk
    bool limited_ = false;        // reading stops at the size seen on opening
    std::int64_t remaining_ = 0;

    // Appending. Offsets are known only for a regular file.
    bool sized_ = false;
    bool separate_ = false;         // a CR LF goes before the next bytes stored
    bool separate_at_open_ = false; // the file did not end in LF when opened
    bool write_failed_ = false;
    std::int64_t opened_end_ = 0;   // the length after the end marks were cut
    std::int64_t end_ = 0;          // the length as this TextFile has left it
    std::int64_t whole_end_ = 0;    // the end of the last line stored whole
};

#endif
