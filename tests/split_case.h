// A table row for end-to-end runs: an In File and an ABC set before, the
// tool run on it in a fresh folder, and everything it must leave behind.
#ifndef LEXICUT_TESTS_SPLIT_CASE_H
#define LEXICUT_TESTS_SPLIT_CASE_H

#include "split_model.h"
#include "test_support.h"

#include <functional>
#include <string>
#include <vector>

constexpr char IN_NAME[] = "dict.dic";

// A run still going after this long is killed, and its case fails rather
// than the whole suite.
constexpr long long RUN_DEADLINE_US = 120'000'000;

struct SplitCase {
    const char* name;
    std::string in;                                // the In File, dict.dic
    Files before;                                  // the ABC set before the run
    std::function<void(const fs::path&)> prepare;  // anything else to set up
    std::string out;                               // standard output
    int status;
    Files after;  // every regular file afterwards, dict.dic aside
    std::vector<std::string> args = {IN_NAME};
    ToolOptions options = {};
};

// Runs one case, bounded in time, and compares output, status and files.
void check(const SplitCase& c);

#endif
