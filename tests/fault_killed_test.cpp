// The tool stopped at random moments, by SIGKILL and by the signals it
// catches: what it leaves must be what the tool promises of a stop. Every
// run is bounded in time, so a hang fails its test.
#include "fault_support.h"
#include "split/block_reader.h"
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

// The dictionary's lines as the set stores them, each with the file it goes
// to and where it begins and ends in the In File.
struct Placed {
    std::string stored;
    std::string file;
    std::size_t begin;
    std::size_t end;
};

std::vector<Placed> place_lines(const std::string& dict)
{
    std::vector<Placed> placed;
    std::size_t at = 0;
    for (const std::string& line : model_lines(dict)) {
        std::size_t length = line.back() == '\n' ? line.size() + 1 : line.size();  // on disk with its CR
        placed.push_back({stored(line), model_file_name(static_cast<unsigned char>(line[0])), at, at + length});
        at += length;
    }
    return placed;
}

enum Outcome { Finished, NothingWritten, BetweenBlocks, InsideABlock, InsideALine, OUTCOMES };
const char* const OUTCOME_NAMES[OUTCOMES] = {
    "ran to the end",
    "stopped before a line was written",
    "stopped between two blocks",
    "stopped inside a block, between two files' batches",
    "stopped inside the write of a batch, a line begun",
};

// What a stop leaves: every file holds what it held (less its trailing end
// marks, once touched), then a prefix of its own lines in the order of the
// In File, and one file at most the start of its next line. The lines in the
// set are all those before some line m, and past m only lines of the block
// m is in: none ends more than a read buffer after m begins. Without
// partial, what is left must be exactly the first lines of the In File, as
// many as *whole says, with nothing begun.
::testing::AssertionResult is_what_a_stop_leaves(const std::vector<Placed>& lines, const Files& before,
                                                 const Files& actual, bool partial, Outcome* outcome,
                                                 std::size_t* whole)
{
    std::map<std::string, std::vector<std::size_t>> of_file;
    for (std::size_t i = 0; i < lines.size(); ++i)
        of_file[lines[i].file].push_back(i);
    std::vector<bool> present(lines.size(), false);
    int begun = 0;
    bool touched = false;
    std::map<std::string, bool> names;
    for (const auto& f : before)
        names[f.first] = true;
    for (const auto& f : actual)
        names[f.first] = true;
    for (const auto& [name, unused] : names) {
        auto was = before.find(name);
        auto got = actual.find(name);
        if (got == actual.end()) {
            if (was != before.end())
                return ::testing::AssertionFailure() << name << " is gone";
            continue;
        }
        const std::string& bytes = got->second;
        if (was != before.end() && bytes == was->second)
            continue;
        touched = true;
        std::string start = was != before.end() ? was->second : "";
        while (!start.empty() && start.back() == '\x1A')
            start.pop_back();
        if (bytes.compare(0, start.size(), start) != 0)
            return ::testing::AssertionFailure() << name << " lost what it held: " << show_bytes(bytes, 80);
        std::size_t at = start.size();
        const std::vector<std::size_t>& mine = of_file[name];
        std::size_t k = 0;
        for (; k < mine.size(); ++k) {
            const std::string& line = lines[mine[k]].stored;
            if (bytes.compare(at, line.size(), line) != 0)
                break;
            present[mine[k]] = true;
            at += line.size();
        }
        if (at < bytes.size()) {
            std::size_t rest = bytes.size() - at;
            if (k == mine.size() || rest >= lines[mine[k]].stored.size() ||
                bytes.compare(at, rest, lines[mine[k]].stored, 0, rest) != 0)
                return ::testing::AssertionFailure()
                       << name << " holds, after " << k << " of its lines, bytes that are not the start of the next: "
                       << show_bytes(bytes.substr(at), 80);
            ++begun;
        }
    }
    std::size_t m = 0;
    while (m < lines.size() && present[m])
        ++m;
    *whole = m;
    std::size_t past = 0;
    for (std::size_t j = m; j < lines.size(); ++j)
        if (present[j]) {
            ++past;
            if (lines[j].end - lines[m].begin > READ_BLOCK_SIZE)
                return ::testing::AssertionFailure() << "line " << j << " is in the set, though line " << m
                                                     << " is not and lies more than a block before it";
        }
    if (begun > 1)
        return ::testing::AssertionFailure() << begun << " files hold the start of a line";
    if (!partial && (begun > 0 || past > 0))
        return ::testing::AssertionFailure() << "not the first " << m << " lines exactly: " << past
                                             << " lines past them, " << begun << " begun";
    *outcome = begun > 0 ? InsideALine : past > 0 ? InsideABlock : touched ? BetweenBlocks : NothingWritten;
    return ::testing::AssertionSuccess();
}

// A dictionary of 10,000 tagged lines over eight files, a few of 300 KB and
// one longer than the read buffer, poured into a set that has end marks.
struct StopFixture {
    std::string dict = kill_dictionary(10000);
    std::vector<Placed> lines = place_lines(dict);
    // Line 0 goes to a.txt, so a stop right after its end mark is cut shows.
    Files before = {{"a.txt", "old a\r\n\x1A"}, {"errors.txt", "\x1A"}, {"01.txt", "old\r\n\x1A\x1A"}};
    long long full_us = 0;

    void fill(const ScopedTempDir& dir) const
    {
        write_file(dir.file(IN_NAME), dict);
        for (const auto& [name, bytes] : before)
            write_file(dir.file(name), bytes);
    }
    // One whole run, which must give the split; its time bounds the stops.
    void time_a_whole_run()
    {
        ScopedTempDir dir;
        fill(dir);
        auto start = std::chrono::steady_clock::now();
        ToolOptions o;
        o.kill_after_us = HANG_US;
        ToolRun run = run_tool({IN_NAME}, dir.path(), o);
        full_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(0, run.status);
        ASSERT_TRUE(same_bytes(total(static_cast<long long>(lines.size())), run.out));
        ASSERT_TRUE(same_files(model_split(dict, before), without_in_file(read_folder(dir.path()))));
    }
};

void report(const char* what, int runs, const StopFixture& f, const int counts[OUTCOMES])
{
    std::cout << runs << " runs " << what << ", a whole run of " << f.lines.size() << " lines taking " << f.full_us
              << " us:\n";
    for (int i = 0; i < OUTCOMES; ++i) {
        std::cout << "  " << counts[i] << "  " << OUTCOME_NAMES[i] << "\n";
        ::testing::Test::RecordProperty(OUTCOME_NAMES[i], counts[i]);
    }
}

// A run that the stop came too late for: it split the whole In File.
::testing::AssertionResult ran_to_the_end(const StopFixture& f, const ToolRun& run, std::size_t whole)
{
    if (run.status != 0)
        return ::testing::AssertionFailure() << "status " << run.status << ": " << show_bytes(run.out);
    if (auto same = same_bytes(total(static_cast<long long>(f.lines.size())), run.out); !same)
        return same;
    if (whole != f.lines.size())
        return ::testing::AssertionFailure() << "only the first " << whole << " lines are in the set";
    return ::testing::AssertionSuccess();
}

// Runs the tool on the fixture again and again, each time sending it a stop
// at a random moment up to a little past the time of a whole run, so that
// some runs finish: stop(i) is the signal of run i, 0 for SIGKILL, and
// look(run, files left, signal sent) checks what it left. 20 s or 150 runs.
template <class Signal, class Look>
int stop_at_random(const StopFixture& f, Signal stop, Look look)
{
    unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay(0, f.full_us + f.full_us / 5);
    const auto budget = std::chrono::seconds(20);
    auto began = std::chrono::steady_clock::now();
    int runs = 0;
    for (; runs < 150 && std::chrono::steady_clock::now() - began < budget; ++runs) {
        ScopedTempDir dir;
        f.fill(dir);
        ToolOptions o;
        o.kill_after_us = delay(random);
        o.kill_signal = stop(runs);
        ToolRun run = run_tool({IN_NAME}, dir.path(), o);
        SCOPED_TRACE("signal " + std::to_string(o.kill_signal) + " after " + std::to_string(o.kill_after_us) + " us");
        look(run, without_in_file(read_folder(dir.path())), o.kill_signal);
        if (::testing::Test::HasFatalFailure())
            break;
    }
    EXPECT_GE(runs, 20);
    return runs;
}

// A kill -9, like a crash or a power cut, may cut a batch short: then one
// file ends in the start of a line, and files of the block written before
// it may hold lines that come after the ones still missing.
TEST(Killed, AtAnyMomentLeavesWholeLinesInOrderAndAllBeforeTheBlock)
{
    StopFixture f;
    ASSERT_NO_FATAL_FAILURE(f.time_a_whole_run());
    int counts[OUTCOMES] = {};
    int runs = stop_at_random(f, [](int) { return 0; }, [&](const ToolRun& run, const Files& left, int) {
        Outcome outcome;
        std::size_t whole;
        ASSERT_TRUE(is_what_a_stop_leaves(f.lines, f.before, left, true, &outcome, &whole));
        if (run.killed) {
            ASSERT_EQ(SIGKILL, run.signal);
            ++counts[outcome];
        } else {
            ASSERT_TRUE(ran_to_the_end(f, run, whole));
            ++counts[Finished];
        }
    });
    report("killed", runs, f, counts);
}

// SIGINT, SIGTERM or SIGHUP at any moment: the run finishes the block it is
// writing, begins nothing more, prints how many lines are in the set, and
// ends by the signal. The set then holds exactly the split of that many
// first lines, so the rest of the In File can be split on from there.
TEST(Interrupted, AtAnyMomentLeavesTheSplitOfTheLinesItCounts)
{
    StopFixture f;
    ASSERT_NO_FATAL_FAILURE(f.time_a_whole_run());
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int counts[OUTCOMES] = {};
    int interrupted = 0;
    auto signal_of = [&](int i) { return signals[i % 3]; };
    int runs = stop_at_random(f, signal_of, [&](const ToolRun& run, const Files& left, int sent) {
        Outcome outcome;
        std::size_t whole;
        ASSERT_TRUE(is_what_a_stop_leaves(f.lines, f.before, left, false, &outcome, &whole));
        ASSERT_FALSE(run.core_dumped);
        if (run.signal != 0) {
            // Ended by the signal it was sent, after saying how far it got;
            // before its handlers were in place it can have written nothing.
            ASSERT_EQ(sent, run.signal);
            if (run.out.empty()) {
                ASSERT_EQ(NothingWritten, outcome);
            } else {
                ASSERT_TRUE(same_bytes("\a\nInterrupted: " + std::to_string(whole) + " line(s) total\n", run.out));
                ++interrupted;
            }
            EXPECT_EQ("", run.err);
            ++counts[outcome];
        } else {
            // The signal came after the last block.
            ASSERT_TRUE(ran_to_the_end(f, run, whole));
            ++counts[Finished];
        }
    });
    EXPECT_GE(interrupted, 1);
    report("interrupted", runs, f, counts);
}

}  // namespace
