// The run of EOF_MARKs at the end of a file, found by reading backwards.
#ifndef LEXICUT_TEXTFILE_FILE_TAIL_H
#define LEXICUT_TEXTFILE_FILE_TAIL_H

#include "textfile/os_file.h"

#include <cstdint>

struct Tail {
    std::int64_t marks = 0;  // EOF_MARKs at the end
    int before = -1;         // the byte before them, -1 when they fill the file
};

// Finds the run of EOF_MARKs that ends the first size bytes of the file;
// false when a read fails or comes back short.
bool look_at_tail(const FileHandle& file, std::int64_t size, Tail* tail);

#endif
