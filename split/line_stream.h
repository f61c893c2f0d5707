// The two streams of a run: LineReader reads the In File line by line,
// LineAppender appends to one file of the ABC set. Both go through TextFile,
// so they see lines ending in LF while the disk holds DOS text.
#ifndef LEXICUT_SPLIT_LINE_STREAM_H
#define LEXICUT_SPLIT_LINE_STREAM_H

#include "textfile/text_file.h"

#include <cstddef>

// The In File is read this many bytes at a time.
constexpr std::size_t READ_BLOCK_SIZE = 0x10000;
// The whole lines of one block, and the line that began in the block
// before, fit in the appender's buffer and go out in one write.
constexpr std::size_t GROUP_BUFFER_SIZE = 2 * READ_BLOCK_SIZE;

enum class ReadResult {
    Line,     // a whole line: up to its LF, or the last line of the input
    Partial,  // capacity - 1 bytes of a line that may go on
    End,      // no byte was left
    Failed,   // the system read failed; the bytes copied before it are valid
};

// Copies src[0, count) to dest up to and with the first LF, or all of it
// when it holds none; returns the number of bytes copied. dest[0, count)
// must be writable: bytes of it past the ones copied may be overwritten.
std::size_t copy_through_lf(const char* src, std::size_t count, char* dest);

class LineReader {
public:
    // Opens an existing file for reading; a directory fails.
    bool open(const char* path);
    // Copies bytes into buffer until an LF has been copied, capacity - 1
    // bytes have been, or the input ends; stores a NUL after them and their
    // number in *length. Lines may hold NUL bytes: length is what counts.
    // capacity is at least 2.
    ReadResult read_line(char* buffer, std::size_t capacity, std::size_t* length);
    // True when the next read_line returns a line already in the read buffer
    // (or End) without reading the file: false means the next call may wait
    // for input.
    bool has_line_in_hand() const { return pos_ < lines_end_ || ended_; }
    bool close() { return file_.close(); }

private:
    bool fill();

    TextFile file_;
    char buffer_[READ_BLOCK_SIZE];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t lines_end_ = 0;  // just past the last LF in buffer_[0, end_)
    bool ended_ = false;
    bool failed_ = false;
};

class LineAppender {
public:
    LineAppender() = default;
    LineAppender(const LineAppender&) = delete;
    LineAppender& operator=(const LineAppender&) = delete;
    // Only a path that already failed gets here: its bytes are still handed
    // to the file, but nobody is told how that went.
    ~LineAppender() { close(); }

    // Opens or creates the file for appending, cutting a trailing EOF_MARK.
    bool open(const char* name);
    bool is_open() const { return file_.is_open(); }
    // Takes length bytes of a line or of a piece of one, NULs included.
    // Lines are gathered in the buffer and go out together, so every write
    // holds whole lines; a line too long for the buffer goes out at once,
    // uncopied. False when a write made during this call failed; what the
    // buffer held is then dropped.
    bool append_line(const char* line, std::size_t length);
    // Writes out the buffer and closes; false if either failed.
    bool close();
    // Drops the line: what is buffered of it is let go, what was written of
    // it is cut back, and the file is closed. False if the cut failed.
    bool abandon();

private:
    bool flush(bool final);

    TextFile file_;
    char buffer_[GROUP_BUFFER_SIZE];
    std::size_t used_ = 0;
};

#endif
