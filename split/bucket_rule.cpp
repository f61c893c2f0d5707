// The names of the set are constant, so they are built by the compiler:
// no formatting at run time, where every instruction of a short run counts.
#include "split/bucket_rule.h"

#include <cstring>

namespace {

struct NameTable {
    char name[BUCKET_COUNT][NAME_BUFFER_SIZE];
};

// By bucket number: errors.txt, a.txt ... z.txt, 01.txt ... 32.txt.
constexpr NameTable make_names()
{
    NameTable t = {};
    for (std::size_t i = 0; i < sizeof ERR_FILE_NAME; ++i)
        t.name[0][i] = ERR_FILE_NAME[i];
    const char suffix[] = ".txt";
    for (unsigned letter = 0; letter < 26; ++letter) {
        char* n = t.name[1 + letter];
        n[0] = static_cast<char>('a' + letter);
        for (std::size_t i = 0; i < sizeof suffix; ++i)
            n[1 + i] = suffix[i];
    }
    for (unsigned number = 1; number <= 32; ++number) {
        char* n = t.name[26 + number];
        n[0] = static_cast<char>('0' + number / 10);
        n[1] = static_cast<char>('0' + number % 10);
        for (std::size_t i = 0; i < sizeof suffix; ++i)
            n[2 + i] = suffix[i];
    }
    return t;
}

constexpr NameTable NAMES = make_names();

}  // namespace

const char* bucket_file_name(unsigned number)
{
    return NAMES.name[number];
}

Bucket bucket_for_line(unsigned char first_byte)
{
    Bucket bucket = {};
    unsigned key = first_byte | BUCKET_FOLD;
    if (key >= 'a' && key <= 'z') {
        bucket.number = key - 'a' + 1;
        bucket.kind = BucketKind::OutFile;
    } else if (key >= 0xE0) {
        bucket.number = key - 0xE0 + 27;
        bucket.kind = BucketKind::OutFile;
    } else {
        bucket.number = 0;
        bucket.kind = BucketKind::ErrFile;
    }
    std::memcpy(bucket.file_name, NAMES.name[bucket.number], NAME_BUFFER_SIZE);
    return bucket;
}
