// The two streams of a run: LineReader reads the In File line by line,
// LineAppender appends to one file of the ABC set. Both go through TextFile,
// so they see lines ending in LF while the disk holds DOS text.
#ifndef LEXICUT_SPLIT_LINE_STREAM_H
#define LEXICUT_SPLIT_LINE_STREAM_H

#include "textfile/text_file.h"

#include <cstddef>

constexpr std::size_t STREAM_BUFFER_SIZE = 4096;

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
    bool close() { return file_.close(); }

private:
    TextFile file_;
    char buffer_[STREAM_BUFFER_SIZE];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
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
    // Takes length bytes, NULs included. A short line is only buffered; of a
    // longer one the largest multiple of STREAM_BUFFER_SIZE is written at
    // once. False when a write made during this call failed.
    bool append_line(const char* line, std::size_t length);
    // Writes out the buffer and closes; false if either failed.
    bool close();
    // Drops the line: what is buffered of it is let go, what was written of
    // it is cut back, and the file is closed. False if the cut failed.
    bool abandon();

private:
    bool flush(bool final);

    TextFile file_;
    char buffer_[STREAM_BUFFER_SIZE];
    std::size_t used_ = 0;
};

#endif
