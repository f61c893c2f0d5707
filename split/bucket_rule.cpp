#include "split/bucket_rule.h"

#include <cstdio>
#include <cstring>

namespace {

// The names of the letter files by folded first byte, composed once: a name
// made with snprintf for every line cost more than all the rest of the run's
// own work on that line.
struct LetterNames {
    char name[256][8];  // empty where the byte is not a letter
};

LetterNames compose_letter_names()
{
    LetterNames names = {};
    for (int key = 'a'; key <= 'z'; ++key)
        std::snprintf(names.name[key], sizeof names.name[key], "%c.txt", key);
    for (int key = 0xE0; key <= 0xFF; ++key)
        std::snprintf(names.name[key], sizeof names.name[key], "%02d.txt", key - 223);
    return names;
}

}  // namespace

Bucket bucket_for_line(unsigned char first_byte)
{
    static const LetterNames letters = compose_letter_names();
    Bucket bucket;
    // Setting bit 5 folds A-Z onto a-z and 0xC0-0xDF onto 0xE0-0xFF.
    const char* name = letters.name[first_byte | 0x20u];
    if (name[0] != '\0') {
        bucket.kind = BucketKind::OutFile;
        std::memcpy(bucket.file_name, name, sizeof letters.name[0]);
    } else {
        bucket.kind = BucketKind::ErrFile;
        std::memcpy(bucket.file_name, ERR_FILE_NAME, sizeof ERR_FILE_NAME);
    }
    return bucket;
}

unsigned file_number(unsigned char first_byte)
{
    unsigned key = first_byte | 0x20u;
    return (key >= 'a' && key <= 'z') || key >= 0xE0 ? key : 0;
}
