// TextFile: a file read or appended to as DOS text. On disk a line ends in
// CR LF and a Ctrl-Z byte (EOF_MARK) marks the end of the text; in memory a
// line ends in LF alone. The translation is done here over the binary file
// calls of os_file.h, so it is the same on every platform.
#ifndef LEXICUT_TEXTFILE_TEXT_FILE_H
#define LEXICUT_TEXTFILE_TEXT_FILE_H

#include "textfile/os_file.h"

#include <cstddef>
#include <cstdint>

class TextFile {
public:
    // Mode "rt": an existing file, for reading. Mode "at+": reading and
    // writing, created if missing, writes at the end, and one trailing
    // EOF_MARK cut off (the end-mark check). Any other mode fails.
    bool open(const char* path, const char* mode);
    bool is_open() const { return static_cast<bool>(file_); }

    // Delivers up to count translated bytes: their number, 0 once the text
    // has ended, -1 when the system read failed.
    long read(char* buffer, std::size_t count);

    // Stores count bytes at the end of the file, each LF as CR LF. False if
    // any byte could not be stored.
    bool write(const char* data, std::size_t count);

    // False when the system reports a failure on closing.
    bool close();

private:
    bool open_for_reading(const char* path);
    bool open_for_append(const char* path);
    long read_raw(char* buffer, std::size_t count);

    FileHandle file_;
    bool end_of_text_ = false;    // an EOF_MARK was met
    bool source_ended_ = false;   // the file itself has no more bytes
    bool read_failed_ = false;
    int held_ = -1;               // a raw byte already read, first of the next chunk
    bool limited_ = false;        // reading stops at the size seen on opening
    std::int64_t remaining_ = 0;
};

#endif
