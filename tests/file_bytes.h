// Files as bytes, for the tests and the fuzz targets alike: whole-file reads
// and writes, the regular files of a folder, and bytes shown readably. No
// test framework here: a fuzz target links these too.
#ifndef LEXICUT_TESTS_FILE_BYTES_H
#define LEXICUT_TESTS_FILE_BYTES_H

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The whole file; empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& path);
// Makes the file hold exactly these bytes; false if it could not.
bool put_bytes(const std::filesystem::path& path, const std::string& bytes);

// Name to content of every regular file in a folder. Links are not
// followed; the paths of the other entries go to *others when it is given.
std::map<std::filesystem::path, std::string> regular_files(const std::filesystem::path& dir,
                                                           std::vector<std::filesystem::path>* others = nullptr);

// Bytes shown so that CR, LF, NUL and high bytes are visible, the first
// `shown` of them.
std::string show_bytes(const std::string& bytes, std::size_t shown = 200);

#endif
