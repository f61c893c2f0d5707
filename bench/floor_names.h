// The name of the ABC set file for a line's first byte, for the floor
// programs: Latin letters of either case to a.txt … z.txt, 0xC0–0xFF to
// 01.txt … 32.txt by (byte | 0x20) - 223, everything else to errors.txt.
#ifndef LEXICUT_BENCH_FLOOR_NAMES_H
#define LEXICUT_BENCH_FLOOR_NAMES_H

#include <cstring>

inline void floor_name_for(unsigned char first, char* name)
{
    unsigned key = first | 0x20u;
    if (key >= 'a' && key <= 'z') {
        name[0] = static_cast<char>(key);
        std::memcpy(name + 1, ".txt", 5);
    } else if (key >= 0xE0) {
        unsigned n = key - 223;
        name[0] = static_cast<char>('0' + n / 10);
        name[1] = static_cast<char>('0' + n % 10);
        std::memcpy(name + 2, ".txt", 5);
    } else {
        std::memcpy(name, "errors.txt", 11);
    }
}

#endif
