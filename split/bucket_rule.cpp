/*
 * One bit folds the case of the byte, then its range decides number, kind and name together, so
 * both cases of a letter share a file.
 */
#include "split/bucket_rule.h"

#include <cstdio>
#include <cstring>

Bucket bucket_for_line(unsigned char first_byte)
{
    Bucket bucket = {};
    unsigned key = first_byte | BUCKET_FOLD;
    if (key >= 'a' && key <= 'z') {
        bucket.number = key - 'a' + 1;
        bucket.kind = BucketKind::OutFile;
        std::snprintf(bucket.file_name, sizeof bucket.file_name, "%c.txt", static_cast<char>(key));
    } else if (key >= 0xE0) {
        bucket.number = key - 0xE0 + 27;
        bucket.kind = BucketKind::OutFile;
        // 0xE0 becomes 01.txt with number 27, and 0xFF becomes 32.txt with number 58.
        std::snprintf(bucket.file_name, sizeof bucket.file_name, "%02d.txt", static_cast<int>(key) - 223);
    } else {
        bucket.number = 0;
        bucket.kind = BucketKind::ErrFile;
        std::memcpy(bucket.file_name, ERR_FILE_NAME, sizeof ERR_FILE_NAME);
    }
    return bucket;
}
