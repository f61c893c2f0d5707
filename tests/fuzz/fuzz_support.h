// What the fuzz targets share: a scratch folder for the process, whole-file
// reads and writes that stop the process when they fail (over file_bytes.h,
// which the tests use too), and a way to stop with the evidence on a
// mismatch.
#ifndef LEXICUT_TESTS_FUZZ_FUZZ_SUPPORT_H
#define LEXICUT_TESTS_FUZZ_FUZZ_SUPPORT_H

#include "split_model.h"

#include <string>

// A folder made once per process and removed with all it holds when the
// process exits (not when it aborts: the evidence stays).
const std::string& scratch_folder();

std::string slurp(const std::string& path);
void spill(const std::string& path, const std::string& bytes);

// Every entry of a folder, by name; anything but a regular file is a fault.
ModelFiles folder_contents(const std::string& dir);
void empty_folder(const std::string& dir);

// Prints what differs and aborts, which the fuzzer reports as a crash.
void report_mismatch(const char* what, const std::string& expected, const std::string& actual);

#endif
