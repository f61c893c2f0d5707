// What the fault tests share: a bound on every run, the lines tagged with
// their source and place, and a line as the ABC set stores it.
#ifndef LEXICUT_TESTS_FAULT_SUPPORT_H
#define LEXICUT_TESTS_FAULT_SUPPORT_H

#include "test_support.h"

#include <cstddef>
#include <string>

// A run still going after this long is killed: a hang fails its test.
constexpr long long HANG_US = 60'000'000;

// The line as the ABC set stores it.
std::string stored(const std::string& line);

// A line "<first>s<source>#<index>#<filler>": the tag says which source it
// came from and where it stood there.
std::string tagged_line(char first, int source, int index, std::size_t filler, char fill = 'x');
// The source and the index of a tagged line, -1 when the line carries no tag.
int source_of(const std::string& line);
int index_of(const std::string& line);

// The files of a folder but the In File.
Files without_in_file(Files files);

#endif
