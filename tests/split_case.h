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

// Nothing on standard error after success; after a failure one line that
// names the file of the message on standard output and gives a reason.
::testing::AssertionResult says_why(const std::string& out, const std::string& err);

// Runs one case, bounded in time, and compares output, status and files;
// returns the run for a closer look.
ToolRun check(const SplitCase& c);

#endif
