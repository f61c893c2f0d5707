/*
 * Reads and writes whole files in binary mode, gathers a folder's regular files into a map sorted
 * by name, and turns bytes into printable text. The folder scan reads through the same function as
 * a single file, so an unreadable file appears there with empty content, not as an error.
 */
#include "file_bytes.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path)
{
    // Whole blocks, not a byte at a time: some tests read many megabytes.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in)
        bytes << in.rdbuf();
    return bytes.str();
}

bool put_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a write that fails only at this point is seen by
    // the check below.
    out.close();
    return !out.fail();
}

std::map<fs::path, std::string> regular_files(const fs::path& dir, std::vector<fs::path>* others)
{
    std::map<fs::path, std::string> files;
    // A link may point nowhere, or at itself.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.symlink_status().type() == fs::file_type::regular)
            files[entry.path().filename()] = file_bytes(entry.path());
        else if (others != nullptr)
            others->push_back(entry.path());
    }
    return files;
}

std::string show_bytes(const std::string& bytes, std::size_t shown)
{
    std::ostringstream s;
    s << '"';
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        // Unsigned, so that byte 0xE9 compares as 233 and prints as \xE9; a negative char would be
        // widened to FFFFFFE9 and overrun the two digits.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\n': s << "\\n"; break;
        case '\r': s << "\\r"; break;
        case '\a': s << "\\a"; break;
        case '\\': s << "\\\\"; break;
        case '"': s << "\\\""; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                s << hex;
            } else {
                s << static_cast<char>(c);
            }
        }
    }
    s << '"';
    if (bytes.size() > shown)
        s << "... (" << bytes.size() << " bytes)";
    return s.str();
}
