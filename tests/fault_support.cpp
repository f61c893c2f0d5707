/*
 * Makes lines that carry their source and index at fixed places and reads both back, so a line
 * found in a split file can be traced to its origin.
 */
#include "fault_support.h"

#include "split_case.h"
#include "split_model.h"

#include <cstdio>

std::string stored(const std::string& line)
{
    ModelFiles one;
    model_append(one, line);
    // The model began empty, so its first file holds this line alone.
    return one.begin()->second;
}

std::string tagged_line(char first, int source, int index, std::size_t filler, char fill)
{
    // 'a', 3, 42 and two fillers give as03#000042#xx; a source above 99 or an index above 999999
    // would shift the places read back.
    char tag[32];
    std::snprintf(tag, sizeof tag, "s%02d#%06d#", source, index);
    return first + std::string(tag) + std::string(filler, fill);
}

namespace {

// -1 when the line carries no tag.
int tag_number(const std::string& line, std::size_t at, std::size_t digits)
{
    if (line.size() < at + digits)
        return -1;
    int n = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        n = n * 10 + (line[i] - '0');
    }
    return n;
}

}  // namespace

int source_of(const std::string& line)
{
    return line.size() > 1 && line[1] == 's' ? tag_number(line, 2, 2) : -1;
}

int index_of(const std::string& line)
{
    // The closing # stands at offset 11, hence at least 12 bytes.
    return line.size() >= 12 && line[1] == 's' && line[4] == '#' && line[11] == '#' ? tag_number(line, 5, 6) : -1;
}

Files without_in_file(Files files)
{
    files.erase(IN_NAME);
    return files;
}
