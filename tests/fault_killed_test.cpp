// The tool killed at random moments: what it leaves behind must be the split
// of a prefix of the dictionary, the last line at most begun. Every run is
// bounded in time, so a hang fails its test.
#include "fault_support.h"
#include "split_case.h"
#include "split_model.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const char KILL_FIRSTS[] = "aBz\xC0\xE1\xFF" "7-";

std::string kill_dictionary(int count)
{
    std::string dict;
    for (int i = 0; i < count; ++i) {
        std::size_t filler = static_cast<std::size_t>(i % 40);
        if (i % 500 == 249)
            filler = 300000;  // written by more than one call
        if (i == count / 2)
            filler = 1600000;  // longer than the line buffer
        dict += tagged_line(KILL_FIRSTS[i % 8], 0, i, filler, 'L') + "\r\n";
    }
    return dict + "\x1A";
}

// One more than the index of the last whole tagged line in the set: how many
// lines of the dictionary the run appended completely.
int whole_lines(const Files& files)
{
    int k = 0;
    for (const auto& [name, bytes] : files)
        for (std::size_t at = 0;;) {
            std::size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos)
                break;
            // An end mark left inside the file stands before the next line.
            std::size_t start = bytes.find_first_not_of('\x1A', at);
            k = std::max(k, index_of(bytes.substr(start, end - start)) + 1);
            at = end + 2;
        }
    return k;
}

enum Outcome { Finished, BeforeFirstLine, BetweenLines, OpenedNothingWritten, InsideLine, OUTCOMES };
const char* const OUTCOME_NAMES[OUTCOMES] = {
    "ran to the end", "killed before the first line", "killed between two lines",
    "killed with a file opened (created or end mark cut), nothing written", "killed inside a line's write",
};

// The set must be the split of the first k lines, but for the file of line
// k, which may be opened (its end mark cut) and hold the start of that line.
::testing::AssertionResult is_split_of_a_prefix(const std::vector<std::string>& lines, const Files& before,
                                                const Files& actual, Outcome* outcome)
{
    int k = whole_lines(actual);
    ModelFiles expected = before;
    for (int i = 0; i < k; ++i)
        model_append(expected, lines[static_cast<std::size_t>(i)]);
    std::string open_name;
    std::string open_line;
    if (k < static_cast<int>(lines.size())) {
        open_line = stored(lines[static_cast<std::size_t>(k)]);
        open_name = model_file_name(static_cast<unsigned char>(open_line[0]));
    }
    *outcome = k == 0 ? BeforeFirstLine : BetweenLines;
    std::map<std::string, bool> names;
    for (const auto& f : expected)
        names[f.first] = true;
    for (const auto& f : actual)
        names[f.first] = true;
    for (const auto& [name, unused] : names) {
        auto want = expected.find(name);
        auto got = actual.find(name);
        if (want != expected.end() && got != actual.end() && want->second == got->second)
            continue;
        if (name == open_name && got != actual.end()) {
            std::string start = want != expected.end() ? want->second : "";
            if (!start.empty() && start.back() == '\x1A')
                start.pop_back();
            const std::string& bytes = got->second;
            if (bytes.compare(0, start.size(), start) == 0 && bytes.size() - start.size() < open_line.size() &&
                open_line.compare(0, bytes.size() - start.size(), bytes, start.size()) == 0) {
                *outcome = bytes.size() > start.size() ? InsideLine : OpenedNothingWritten;
                continue;
            }
        }
        return ::testing::AssertionFailure()
               << name << " is not the split of the first " << k << " lines\n  expected "
               << (want != expected.end() ? show_bytes(want->second) : "(none)") << "\n  actual   "
               << (got != actual.end() ? show_bytes(got->second) : "(none)");
    }
    return ::testing::AssertionSuccess();
}

TEST(Killed, AtAnyMomentLeavesTheSplitOfAPrefix)
{
    const int line_count = 10000;
    const std::string dict = kill_dictionary(line_count);
    const std::vector<std::string> lines = model_lines(dict);
    ASSERT_EQ(static_cast<std::size_t>(line_count), lines.size());
    // Line 0 goes to a.txt, so a kill right after its end mark is cut shows.
    const Files before = {{"a.txt", "old a\r\n\x1A"}, {"errors.txt", "\x1A"}, {"01.txt", "old\r\n\x1A\x1A"}};

    auto fresh_folder = [&](const ScopedTempDir& dir) {
        write_file(dir.file(IN_NAME), dict);
        for (const auto& [name, bytes] : before)
            write_file(dir.file(name), bytes);
    };
    long long full_us;
    {
        ScopedTempDir dir;
        fresh_folder(dir);
        auto start = std::chrono::steady_clock::now();
        ToolOptions o;
        o.kill_after_us = HANG_US;
        ToolRun run = run_tool({IN_NAME}, dir.path(), o);
        full_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(0, run.status);
        ASSERT_TRUE(same_bytes(total(line_count), run.out));
        ASSERT_TRUE(same_files(model_split(dict, before), without_in_file(read_folder(dir.path()))));
    }

    unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Up to a little past the time of a whole run, so that some runs finish.
    std::uniform_int_distribution<long long> delay(0, full_us + full_us / 5);
    int counts[OUTCOMES] = {};
    const int max_runs = 150;
    const auto budget = std::chrono::seconds(20);
    auto began = std::chrono::steady_clock::now();
    int runs = 0;
    for (; runs < max_runs && std::chrono::steady_clock::now() - began < budget; ++runs) {
        ScopedTempDir dir;
        fresh_folder(dir);
        ToolOptions o;
        o.kill_after_us = delay(random);
        ToolRun run = run_tool({IN_NAME}, dir.path(), o);
        Outcome outcome;
        ASSERT_TRUE(is_split_of_a_prefix(lines, before, without_in_file(read_folder(dir.path())), &outcome))
            << "killed after " << o.kill_after_us << " us";
        if (run.killed) {
            ASSERT_EQ(SIGKILL, run.signal);
            ++counts[outcome];
        } else {
            ASSERT_EQ(0, run.status) << run.out;
            ASSERT_TRUE(same_bytes(total(line_count), run.out));
            ASSERT_EQ(BetweenLines, outcome);
            ++counts[Finished];
        }
    }
    EXPECT_GE(runs, 20);
    std::cout << runs << " runs of " << line_count << " lines, a whole run taking " << full_us << " us:\n";
    for (int i = 0; i < OUTCOMES; ++i) {
        std::cout << "  " << counts[i] << "  " << OUTCOME_NAMES[i] << "\n";
        ::testing::Test::RecordProperty(OUTCOME_NAMES[i], counts[i]);
    }
}

}  // namespace
