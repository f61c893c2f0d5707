// The bucket rule: which file of the ABC set receives a line, decided by the
// line's first byte alone.
#ifndef LEXICUT_SPLIT_BUCKET_RULE_H
#define LEXICUT_SPLIT_BUCKET_RULE_H

#include <cstddef>

constexpr char ERR_FILE_NAME[] = "errors.txt";
// Room for the longest name of the set and its NUL: errors.txt.
constexpr std::size_t NAME_BUFFER_SIZE = 11;
static_assert(sizeof ERR_FILE_NAME <= NAME_BUFFER_SIZE && sizeof "01.txt" <= NAME_BUFFER_SIZE &&
                  sizeof "a.txt" <= NAME_BUFFER_SIZE,
              "every name of the set fits");
// The files of the set: errors.txt, 26 Latin letters, 32 of the upper quarter.
constexpr unsigned BUCKET_COUNT = 59;

enum class BucketKind {
    OutFile,  // a letter file: a.txt ... z.txt, 01.txt ... 32.txt
    ErrFile,  // errors.txt
};

struct Bucket {
    unsigned number;  // 0 for errors.txt, 1-26 for a.txt-z.txt, 27-58 for 01.txt-32.txt
    BucketKind kind;
    char file_name[NAME_BUFFER_SIZE];
};

// Setting this bit folds A-Z onto a-z and 0xC0-0xDF onto 0xE0-0xFF: two
// first bytes that are equal with it set go to one file.
constexpr unsigned BUCKET_FOLD = 0x20;

// Latin letters of either case go to a.txt ... z.txt, the bytes 0xC0-0xFF
// (the 32 letters of a code page's upper quarter, either case) to 01.txt ...
// 32.txt, everything else to errors.txt. For an empty line the first byte is
// its line end. Two lines go to one file exactly when their numbers are equal.
Bucket bucket_for_line(unsigned char first_byte);

// The name of the file of a bucket number below BUCKET_COUNT.
const char* bucket_file_name(unsigned number);

#endif
