// The run of EOF_MARKs at the end of a file, found by reading backwards.
#ifndef LEXICUT_TEXTFILE_FILE_TAIL_H
#define LEXICUT_TEXTFILE_FILE_TAIL_H

#include "textfile/os_file.h"
#include "textfile/unicode_mark.h"

#include <cstddef>
#include <cstdint>

struct Tail {
    std::int64_t marks = 0;  // EOF_MARKs at the end
    int before = -1;         // the byte before them, -1 when they fill the file
    // The file's first bytes, when a read of the look reached its start, as
    // it does in a small file: the look at the start needs no read of its own.
    char head[UNICODE_MARK_MAX] = {};
    std::size_t head_size = 0;
    bool has_head = false;
};

// Finds the run of EOF_MARKs that ends the first size bytes of the file;
// false when a read fails or comes back short.
bool look_at_tail(const FileHandle& file, std::int64_t size, Tail* tail);

#endif
