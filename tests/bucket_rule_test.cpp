#include "split/bucket_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

struct BucketCase {
    unsigned first_byte;
    const char* file_name;
};

// Where a line goes, by its first byte: both cases of each letter, the ends
// of every range and the bytes just outside them.
const BucketCase CASES[] = {
    {'A', "a.txt"},   {'a', "a.txt"},   {'B', "b.txt"},   {'q', "q.txt"},   {'Z', "z.txt"},
    {'z', "z.txt"},   {0xC0, "01.txt"}, {0xE0, "01.txt"}, {0xC5, "06.txt"}, {0xE5, "06.txt"},
    {0xC6, "07.txt"}, {0xE6, "07.txt"}, {0xC9, "10.txt"}, {0xDF, "32.txt"}, {0xFF, "32.txt"},
    {'\n', "errors.txt"}, {'\r', "errors.txt"}, {0x00, "errors.txt"}, {' ', "errors.txt"},
    {'\t', "errors.txt"}, {'0', "errors.txt"}, {'7', "errors.txt"},  {'9', "errors.txt"},
    {'@', "errors.txt"},  {'[', "errors.txt"}, {'_', "errors.txt"},  {'`', "errors.txt"},
    {'{', "errors.txt"},  {'~', "errors.txt"}, {0x7F, "errors.txt"}, {0x80, "errors.txt"},
    {0xA8, "errors.txt"}, {0xB8, "errors.txt"}, {0xBF, "errors.txt"}, {0x1A, "errors.txt"},
};

TEST(BucketRule, NamesTheFileOfEachFirstByte)
{
    for (const BucketCase& c : CASES) {
        Bucket b = bucket_for_line(static_cast<unsigned char>(c.first_byte));
        EXPECT_STREQ(c.file_name, b.file_name) << "first byte 0x" << std::hex << c.first_byte;
        BucketKind kind = std::strcmp(c.file_name, ERR_FILE_NAME) == 0 ? BucketKind::ErrFile : BucketKind::OutFile;
        EXPECT_EQ(kind, b.kind) << "first byte 0x" << std::hex << c.first_byte;
    }
}

// Over all 256 bytes: 26 letter files with two bytes each, 32 numbered files
// with two bytes each, and the 140 other bytes in errors.txt; every name lower
// case and short, and each file a number of its own below BUCKET_COUNT, which
// is how the run tells one file from another.
TEST(BucketRule, PartitionsAllBytes)
{
    std::map<std::string, int> bytes_per_file;
    std::map<std::string, unsigned> number_of;
    std::map<unsigned, std::string> name_of;
    for (unsigned byte = 0; byte < 256; ++byte) {
        Bucket b = bucket_for_line(static_cast<unsigned char>(byte));
        std::string name = b.file_name;
        ++bytes_per_file[name];
        EXPECT_LT(b.number, BUCKET_COUNT) << name;
        auto known = number_of.emplace(name, b.number).first;
        EXPECT_EQ(known->second, b.number) << name << " has two numbers";
        auto named = name_of.emplace(b.number, name).first;
        EXPECT_EQ(named->second, name) << "number " << b.number << " has two names";
        EXPECT_EQ(b.kind == BucketKind::ErrFile, name == ERR_FILE_NAME) << name;
        EXPECT_TRUE(name.size() == 5 || name.size() == 6 || name.size() == 10) << name;
        EXPECT_EQ(name.end(), std::find_if(name.begin(), name.end(), [](char ch) { return std::isupper(static_cast<unsigned char>(ch)); }))
            << name;
    }
    EXPECT_EQ(140, bytes_per_file[ERR_FILE_NAME]);
    EXPECT_EQ(1u + 26 + 32, bytes_per_file.size());
    EXPECT_EQ(static_cast<std::size_t>(BUCKET_COUNT), name_of.size());
    for (const auto& [name, count] : bytes_per_file) {
        if (name != ERR_FILE_NAME) {
            EXPECT_EQ(2, count) << name;
        }
    }
    for (int n = 1; n <= 32; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.txt", n);
        EXPECT_EQ(2, bytes_per_file[name]) << name;
    }
}

// The names are a table built by the compiler: each holds byte for byte,
// NUL and the room after it included, what the formats of the names give.
TEST(BucketRule, NameTableIsTheFormattedNames)
{
    for (unsigned number = 0; number < BUCKET_COUNT; ++number) {
        char want[NAME_BUFFER_SIZE] = {};
        if (number == 0)
            std::snprintf(want, sizeof want, "%s", "errors.txt");
        else if (number <= 26)
            std::snprintf(want, sizeof want, "%c.txt", static_cast<char>('a' + number - 1));
        else
            std::snprintf(want, sizeof want, "%02d.txt", static_cast<int>(number) - 26);
        EXPECT_EQ(0, std::memcmp(want, bucket_file_name(number), sizeof want)) << want;
        unsigned char first = number == 0 ? '0' : number <= 26 ? static_cast<unsigned char>('A' + number - 1)
                                                              : static_cast<unsigned char>(0xC0 + number - 27);
        Bucket b = bucket_for_line(first);
        EXPECT_EQ(number, b.number) << want;
        EXPECT_EQ(0, std::memcmp(want, b.file_name, sizeof want)) << want;
    }
}

}  // namespace
