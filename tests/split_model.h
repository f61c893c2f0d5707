// What a run must leave behind, stated from the rules alone and kept apart
// from the tool's code, so that tests and fuzzers can compare the two.
#ifndef LEXICUT_TESTS_SPLIT_MODEL_H
#define LEXICUT_TESTS_SPLIT_MODEL_H

#include <map>
#include <string>
#include <vector>

// File name to content.
using ModelFiles = std::map<std::string, std::string>;

// DOS text read into memory: every CR LF pair becomes one LF; any other CR,
// and every other byte, stays.
std::string model_crlf_to_lf(const std::string& disk);
// Lines stored as DOS text: every LF becomes CR LF.
std::string model_lf_to_crlf(const std::string& memory);

// The lines of an In File as the run sees them: its bytes up to the first
// 0x1A, every CR LF read as LF, cut after each LF (the last may lack one).
std::vector<std::string> model_lines(const std::string& in_file);

// The file of the ABC set that receives a line beginning with this byte.
std::string model_file_name(unsigned char first_byte);

// One line appended as a run appends it: the run of 0x1A bytes that ends
// the file cut, a CR LF put in when what is left does not end in LF, then
// the line with each LF stored as CR LF.
void model_append(ModelFiles& files, const std::string& line);

// The Unicode text that in_file is, told by the byte order mark it begins
// with: "UTF-8", "UTF-16 LE", "UTF-16 BE", "UTF-32 LE" or "UTF-32 BE"; empty
// for any other file. Such a file is refused whole, before a line is split.
std::string model_unicode(const std::string& in_file);

// The ABC set after a whole run over in_file, starting from before: before
// itself when in_file is refused as Unicode text.
ModelFiles model_split(const std::string& in_file, ModelFiles before);

// What the run prints.
std::string total(long long count);
std::string fatal(const std::string& what);

#endif
