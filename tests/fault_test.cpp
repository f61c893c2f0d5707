// The tool under faults that only a POSIX system can stage: killed at random
// moments, other processes writing the ABC set at the same time, and paths
// that name FIFOs, sockets and broken links. Every run is bounded in time,
// so a hang fails its test.
#include "split_case.h"
#include "textfile/text_file.h"
#include "split_model.h"
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const long long HANG_US = 60'000'000;

// The line as the ABC set stores it.
std::string stored(const std::string& line)
{
    ModelFiles one;
    model_append(one, line);
    return one.begin()->second;
}

// A line "<first>s<source>#<index>#<filler>": the tag says which source it
// came from and where it stood there.
std::string tagged_line(char first, int source, int index, std::size_t filler, char fill = 'x')
{
    char tag[32];
    std::snprintf(tag, sizeof tag, "s%02d#%06d#", source, index);
    return first + std::string(tag) + std::string(filler, fill);
}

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

int source_of(const std::string& line)
{
    return line.size() > 1 && line[1] == 's' ? tag_number(line, 2, 2) : -1;
}

int index_of(const std::string& line)
{
    return line.size() >= 12 && line[1] == 's' && line[4] == '#' && line[11] == '#' ? tag_number(line, 5, 6) : -1;
}

// ---------------------------------------------------------------------------
// Killed at any moment.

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

Files without_in_file(Files files)
{
    files.erase(IN_NAME);
    return files;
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

// ---------------------------------------------------------------------------
// Concurrent writers.

using SourceLines = std::map<int, std::vector<std::string>>;  // source to its stored lines, in order

// Each file's stored lines of one dictionary, in their order.
void add_source(std::map<std::string, SourceLines>& files, int source, const std::string& dict)
{
    for (const std::string& line : model_lines(dict))
        files[model_file_name(static_cast<unsigned char>(line[0]))][source].push_back(stored(line));
}

// The file must be start and then exactly the lines of every source, each
// whole, each source's in its own order, interleaved in any way. *switches
// counts where one source's line follows another's.
::testing::AssertionResult holds_every_line(const std::string& content, const std::string& start,
                                            const SourceLines& sources, int* switches = nullptr)
{
    if (content.compare(0, start.size(), start) != 0)
        return ::testing::AssertionFailure() << "does not begin with " << show_bytes(start) << ": "
                                             << show_bytes(content);
    std::map<int, std::size_t> next;
    int last = -1;
    for (std::size_t at = start.size(); at < content.size();) {
        std::size_t end = content.find("\r\n", at);
        if (end == std::string::npos)
            return ::testing::AssertionFailure() << "ends inside a line: " << show_bytes(content.substr(at));
        std::string line = content.substr(at, end + 2 - at);
        int source = source_of(line);
        auto it = sources.find(source);
        if (it == sources.end() || next[source] >= it->second.size() || it->second[next[source]] != line)
            return ::testing::AssertionFailure() << "unexpected line at offset " << at << ": " << show_bytes(line);
        ++next[source];
        if (switches != nullptr && last >= 0 && source != last)
            ++*switches;
        last = source;
        at = end + 2;
    }
    for (const auto& [source, lines] : sources)
        if (next[source] != lines.size())
            return ::testing::AssertionFailure() << "holds " << next[source] << " of the " << lines.size()
                                                 << " lines of source " << source;
    return ::testing::AssertionSuccess();
}

// A dictionary of short lines (the ones written by one call) over a few
// files, a.txt among them.
std::string concurrent_dictionary(int source, int count)
{
    const char firsts[] = "aAbz\xC0\xE0" "7a";
    std::string dict;
    for (int i = 0; i < count; ++i)
        dict += tagged_line(firsts[i % 8], source, i, static_cast<std::size_t>(i * 37 % 300 + (i % 97 == 0 ? 3500 : 0))) +
                "\r\n";
    return dict;
}

// A child process that appends the lines to the file, each with one write.
pid_t start_appender(const std::string& path, const std::vector<std::string>& lines)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& line : lines) {
            int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                _exit(1);
            close(fd);
        }
        _exit(0);
    }
    return pid;
}

TEST(Concurrent, TwoRunsAndAnotherWriterLoseNoLine)
{
    const int count = 20000;
    ScopedTempDir dir;
    const std::string dicts[2] = {concurrent_dictionary(1, count), concurrent_dictionary(2, count)};
    write_file(dir.file("one.dic"), dicts[0]);
    write_file(dir.file("two.dic"), dicts[1]);
    write_file(dir.file("a.txt"), "old\r\n");
    std::map<std::string, SourceLines> expected;
    add_source(expected, 1, dicts[0]);
    add_source(expected, 2, dicts[1]);
    std::vector<std::string> third;
    for (int i = 0; i < count; ++i)
        third.push_back(tagged_line('a', 3, i, static_cast<std::size_t>(i % 50)) + "\r\n");
    expected["a.txt"][3] = third;

    pid_t appender = start_appender(dir.file("a.txt"), third);
    ASSERT_GT(appender, 0);
    ToolRun runs[2];
    ToolOptions o;
    o.kill_after_us = HANG_US;
    std::thread first([&] { runs[0] = run_tool({"one.dic"}, dir.path(), o); });
    std::thread second([&] { runs[1] = run_tool({"two.dic"}, dir.path(), o); });
    first.join();
    second.join();
    int wstatus = 0;
    ASSERT_EQ(appender, waitpid(appender, &wstatus, 0));
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    for (const ToolRun& run : runs) {
        EXPECT_EQ(0, run.status);
        EXPECT_TRUE(same_bytes(total(count), run.out));
    }
    Files files = read_folder(dir.path());
    files.erase("one.dic");
    files.erase("two.dic");
    EXPECT_EQ(expected.size(), files.size());
    for (const auto& [name, sources] : expected) {
        int switches = 0;
        EXPECT_TRUE(holds_every_line(files[name], name == "a.txt" ? "old\r\n" : "", sources, &switches)) << name;
        if (name == "a.txt")
            std::cout << "a.txt: " << switches << " places where one writer's line follows another's\n";
    }
}

// Many runs at once into a set whose files end in an end mark. They read
// their In Files from FIFOs, so that all of them start on the same moment.
TEST(Concurrent, RunsIntoFilesEndingInAMarkCutItOnce)
{
    std::string firsts;
    for (int c = 'a'; c <= 'z'; ++c)
        firsts += static_cast<char>(c);
    for (int c = 0xC0; c <= 0xDF; ++c)
        firsts += static_cast<char>(c);
    firsts += '7';
    const int runs_at_once = 12;
    const int rounds = 25;
    int round = 0;
    for (; round < rounds && !::testing::Test::HasFailure(); ++round) {
        ScopedTempDir dir;
        std::map<std::string, SourceLines> expected;
        std::map<std::string, std::string> starts;
        for (char first : firsts) {
            std::string name = model_file_name(static_cast<unsigned char>(first));
            // z.txt holds a mark inside, which stays, and ends in three,
            // which go.
            starts[name] = "old " + name + (name == "z.txt" ? "\x1A\r\n" : "\r\n");
            write_file(dir.file(name), starts[name] + (name == "z.txt" ? "\x1A\x1A\x1A" : "\x1A"));
        }
        std::vector<std::string> dicts;
        for (int r = 0; r < runs_at_once; ++r) {
            std::string dict;
            for (int pass = 0; pass < 2; ++pass)
                for (std::size_t i = 0; i < firsts.size(); ++i)
                    dict += tagged_line(firsts[i], r, pass, i % 5) + "\r\n";
            dicts.push_back(dict);
            add_source(expected, r, dict);
            std::string fifo = dir.file("in" + std::to_string(r));
            ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        }
        std::vector<ToolRun> results(static_cast<std::size_t>(runs_at_once));
        std::vector<std::thread> threads;
        ToolOptions o;
        o.kill_after_us = HANG_US;
        for (int r = 0; r < runs_at_once; ++r)
            threads.emplace_back([&, r] { results[static_cast<std::size_t>(r)] = run_tool({"in" + std::to_string(r)}, dir.path(), o); });
        // Each open waits for its run to open the FIFO; then all are fed.
        std::vector<int> writers;
        for (int r = 0; r < runs_at_once; ++r)
            writers.push_back(open(dir.file("in" + std::to_string(r)).c_str(), O_WRONLY | O_CLOEXEC));
        for (int r = 0; r < runs_at_once; ++r) {
            const std::string& d = dicts[static_cast<std::size_t>(r)];
            EXPECT_EQ(static_cast<ssize_t>(d.size()), write(writers[static_cast<std::size_t>(r)], d.data(), d.size()));
        }
        for (int fd : writers)
            close(fd);
        for (std::thread& t : threads)
            t.join();
        for (const ToolRun& run : results) {
            EXPECT_EQ(0, run.status);
            EXPECT_TRUE(same_bytes(total(2 * static_cast<long long>(firsts.size())), run.out));
        }
        Files files = read_folder(dir.path());
        for (const auto& [name, sources] : expected) {
            EXPECT_TRUE(holds_every_line(files[name], starts[name], sources)) << name << ", round " << round;
            EXPECT_EQ(name == "z.txt" ? 1 : 0, std::count(files[name].begin(), files[name].end(), '\x1A'))
                << name << ", round " << round;
        }
    }
    std::cout << round << " rounds of " << runs_at_once << " runs at once\n";
}

// A lock on a file taken as another program takes it, with flock, held
// until release() or the end of the scope; release_after() lets it go from
// a thread of its own.
class HeldLock {
public:
    HeldLock() = default;
    ~HeldLock()
    {
        if (releaser_.joinable())
            releaser_.join();
        release();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    ::testing::AssertionResult take(const std::string& path, int operation)
    {
        fd_ = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd_ < 0 || flock(fd_, operation) != 0)
            return ::testing::AssertionFailure() << "cannot lock " << path;
        return ::testing::AssertionSuccess();
    }
    int fd() const { return fd_; }
    void release()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    void release_after(std::chrono::milliseconds delay)
    {
        releaser_ = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            release();
        });
    }

private:
    int fd_ = -1;
    std::thread releaser_;
};

// A lock that another program holds on a file of the set or on the In File
// is waited for, but not for ever: then the run stops with that file's
// message, the file untouched. One given back in time lets the run go on.
// The cases run side by side, so the test takes one wait, not five.
TEST(Locks, ALockHeldElsewhereIsWaitedForOnlySoLong)
{
    struct LockCase {
        SplitCase split;
        std::string locked;  // the file whose lock is held
        int operation;
        long long release_ms;  // when the lock is given back, -1 for never
    };
    const std::vector<LockCase> cases = {
        {{"shared lock on a file ending in a mark, never given back", "zoo\r\napple\r\n",
          {{"a.txt", "old\r\n\x1A"}}, {}, fatal("Can't Open Out File [a.txt]"), 251,
          {{"a.txt", "old\r\n\x1A"}, {"z.txt", "zoo\r\n"}}},
         "a.txt", LOCK_SH, -1},
        {{"lock on a file without its last line end, never given back", "7up\r\n", {{"errors.txt", "old"}}, {},
          fatal("Can't Open Err File [errors.txt]"), 253, {{"errors.txt", "old"}}},
         "errors.txt", LOCK_EX, -1},
        {{"lock on the In File, never given back", "apple\r\n", {}, {}, fatal("Can't Open In File [dict.dic]"), 254,
          {}},
         IN_NAME, LOCK_EX, -1},
        {{"lock on a file of the set given back after 4 s", "apple\r\n", {{"a.txt", "old\r\n\x1A"}}, {}, total(1), 0,
          {{"a.txt", "old\r\napple\r\n"}}},
         "a.txt", LOCK_EX, 4000},
        {{"lock on the In File given back after 4 s", "apple\r\n", {}, {}, total(1), 0, {{"a.txt", "apple\r\n"}}},
         IN_NAME, LOCK_EX, 4000},
    };
    std::vector<HeldLock> locks(cases.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SplitCase c = cases[i].split;
        c.prepare = [&lock = locks[i], &lc = cases[i]](const fs::path& d) {
            ASSERT_TRUE(lock.take(file_in(d, lc.locked), lc.operation));
            if (lc.release_ms >= 0)
                lock.release_after(std::chrono::milliseconds(lc.release_ms));
        };
        c.options.kill_after_us = 30'000'000;
        runs.emplace_back([c] { check(c); });
    }
    for (std::thread& t : runs)
        t.join();
}

// Splitting a file of the set while another run cuts its end mark and
// appends a line, under its lock: the run takes the file's size and marks
// before or after that, never half-way. Here the other run is the test,
// which has cut the mark and written the first byte of its line when the
// run starts, and the rest a moment later.
TEST(Concurrent, SplittingAFileOfTheSetWhileALineIsAppendedToItTakesNoPiece)
{
    ScopedTempDir dir;
    write_file(dir.file("a.txt"), "apple\r\n\x1A");
    HeldLock other_run;
    ASSERT_TRUE(other_run.take(dir.file("a.txt"), LOCK_EX));
    ASSERT_EQ(0, ftruncate(other_run.fd(), 7));
    ASSERT_EQ(1, write(other_run.fd(), "a", 1));
    ToolRun run;
    std::thread tool([&] {
        ToolOptions o;
        o.kill_after_us = HANG_US;
        run = run_tool({"a.txt"}, dir.path(), o);
    });
    // Not a measure of time: a run that looks before the line is whole
    // would have looked by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(4, write(other_run.fd(), "nt\r\n", 4));
    other_run.release();
    tool.join();
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(same_bytes(total(2), run.out));
    EXPECT_TRUE(same_bytes("apple\r\nant\r\napple\r\nant\r\n", read_file(dir.file("a.txt"))));
}

// The same with two real runs: one splits a.txt while the other appends a
// line of a few MiB to it, which takes several writes. Whichever comes
// first, every line stays whole and is split once or not at all. What a.txt
// held before is a line for b.txt, so the splitting run appends to a.txt
// only the long line, and only once it has taken it in: a line appended
// beside the writes of a long one could come between them, as a short line
// may between the calls that carry a long one.
TEST(Concurrent, SplittingAFileOfTheSetBesideARunIntoItTakesNoPiece)
{
    const std::string long_line = "a" + std::string(4 << 20, 'x') + "\r\n";
    unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The splitting run starts up to a few milliseconds after the other,
    // so that its look at a.txt falls before, inside and after the writes.
    std::uniform_int_distribution<int> delay_us(0, 8000);
    const int rounds = 60;
    int took_the_line = 0;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        ScopedTempDir dir;
        write_file(dir.file("long.dic"), long_line);
        write_file(dir.file("a.txt"), "banana\r\n\x1A");
        ToolOptions o;
        o.kill_after_us = HANG_US;
        ToolRun appending, splitting;
        int wait_us = delay_us(random);
        std::thread first([&] { appending = run_tool({"long.dic"}, dir.path(), o); });
        std::thread second([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
            splitting = run_tool({"a.txt"}, dir.path(), o);
        });
        first.join();
        second.join();
        ASSERT_EQ(0, appending.status) << "round " << round;
        ASSERT_EQ(0, splitting.status) << "round " << round;
        const std::string content = read_file(dir.file("a.txt"));
        ASSERT_TRUE(same_bytes("banana\r\n", read_file(dir.file("b.txt")))) << "round " << round;
        int bananas = 0, longs = 0;
        for (std::size_t at = 0; at < content.size();) {
            std::size_t end = content.find("\r\n", at);
            ASSERT_NE(std::string::npos, end) << "round " << round << ": a.txt ends inside a line, "
                                              << show_bytes(content.substr(at, 40));
            std::string line = content.substr(at, end + 2 - at);
            if (line == "banana\r\n")
                ++bananas;
            else if (line == long_line)
                ++longs;
            else
                FAIL() << "round " << round << ", after " << wait_us << " us: a piece of a line, "
                       << line.size() << " bytes: " << show_bytes(line.substr(0, 40));
            at = end + 2;
        }
        ASSERT_EQ(1, bananas) << "round " << round;
        ASSERT_TRUE(longs == 1 || longs == 2) << "round " << round << ": " << longs;
        ASSERT_TRUE(same_bytes(total(longs), splitting.out)) << "round " << round;
        took_the_line += longs == 2;
    }
    std::cout << rounds << " rounds; the long line was split again in " << took_the_line << "\n";
}

// ---------------------------------------------------------------------------
// Writes that fail, and an In File that shrinks.

// A file-size limit on this process for a scope; past it a write is short,
// then fails, as the tool's own writes do.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = saved_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    struct rlimit saved_;
    void (*old_handler_)(int);
};

// A failed or short write is cut back to the last line stored whole: the
// lines of the same call that went in whole stay, and nothing more is
// written through that file.
TEST(TextFileWrite, AFailedWriteIsCutBackToTheLastWholeLine)
{
    struct FailCase {
        const char* name;
        std::string before;
        std::string data;
        rlim_t limit;
        std::string after;
        std::string elsewhere = "";  // appended by another writer after the open
    };
    const FailCase cases[] = {
        {"inside the third line of one call", "", "one\ntwo\nthree\n", 12, "one\r\ntwo\r\n"},
        {"inside the first line", "old\r\n", "apple\n", 8, "old\r\n"},
        {"in the CR LF that keeps the last line apart", "old", "apple\n", 4, "old"},
        {"inside a line longer than a write", "old\r\n", "a\n" + std::string(100000, 'b') + "\n", 70000,
         "old\r\na\r\n"},
        {"someone else wrote meanwhile: left as it is", "old\r\n", "apple\n", 12, "old\r\nzz\r\napp",
         "zz\r\n"},
    };
    for (const FailCase& c : cases) {
        ScopedTempDir dir;
        write_file(dir.file("a.txt"), c.before);
        TextFile file;
        ASSERT_TRUE(file.open(dir.file("a.txt").c_str(), "at+")) << c.name;
        if (!c.elsewhere.empty()) {
            int fd = open(dir.file("a.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_EQ(static_cast<ssize_t>(c.elsewhere.size()), write(fd, c.elsewhere.data(), c.elsewhere.size()));
            close(fd);
        }
        {
            ScopedFileSizeLimit limit(c.limit);
            EXPECT_FALSE(file.write(c.data.data(), c.data.size(), true)) << c.name;
        }
        EXPECT_TRUE(same_bytes(c.after, read_file(dir.file("a.txt")))) << c.name;
        EXPECT_FALSE(file.write("more\n", 5, true)) << c.name << ": a write after the failure";
        file.close();
        EXPECT_TRUE(same_bytes(c.after, read_file(dir.file("a.txt")))) << c.name;
    }
}

// An In File cut short by another program while the run reads it: the run
// stops with a read failure, and the line it was reading when the file
// ended is not in any file of the set, also when a piece of it was already
// written. Lines go to a.txt and b.txt in turn, so that each line costs its
// open and close and the run takes a while; the cut is made as soon as the
// first line is in, far before the run reaches it.
TEST(InFile, CutShortWhileTheRunReadsItIsAReadFailure)
{
    const int count = 100000;
    const int long_at = count / 2;  // a line of 3 MiB, written in pieces
    const int short_at = count * 3 / 4;
    std::string dict;
    std::vector<std::size_t> starts;
    for (int i = 0; i < count; ++i) {
        starts.push_back(dict.size());
        dict += i == long_at ? tagged_line('c', 0, i, 3 << 20) : tagged_line(i % 2 == 0 ? 'a' : 'b', 0, i, 30);
        dict += "\r\n";
    }
    const std::vector<std::string> lines = model_lines(dict);
    struct CutCase {
        const char* name;
        int line;           // the line the cut falls in
        std::size_t inside; // bytes of it left
        Files extra;        // files besides the split of the lines before it
    };
    const CutCase cases[] = {
        {"inside the long line, past its first pieces", long_at, (1 << 20) + 4096 + 17, {{"c.txt", ""}}},
        {"inside a short line", short_at, 5, {}},
    };
    for (const CutCase& c : cases) {
        ScopedTempDir dir;
        write_file(dir.file(IN_NAME), dict);
        ToolRun run;
        std::thread tool([&] {
            ToolOptions o;
            o.kill_after_us = HANG_US;
            run = run_tool({IN_NAME}, dir.path(), o);
        });
        for (int tries = 0; tries < 30000 && !fs::exists(dir.path() / "a.txt"); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fs::resize_file(dir.path() / IN_NAME, starts[static_cast<std::size_t>(c.line)] + c.inside);
        tool.join();
        EXPECT_EQ(249, run.status) << c.name;
        EXPECT_TRUE(same_bytes(fatal("Can't Read In File [" + std::string(IN_NAME) + "]"), run.out)) << c.name;
        ModelFiles expected;
        for (int i = 0; i < c.line; ++i)
            model_append(expected, lines[static_cast<std::size_t>(i)]);
        for (const auto& [name, bytes] : c.extra)
            expected[name] = bytes;
        EXPECT_TRUE(same_files(expected, without_in_file(read_folder(dir.path())))) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Paths and names.

void make_socket(const fs::path& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    ASSERT_LT(p.size(), sizeof addr.sun_path);
    std::copy(p.begin(), p.end(), addr.sun_path);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
    close(fd);
}


TEST(Paths, OddPathsWorkOrFailWithTheirOwnMessage)
{
    // 15 folders of 250 bytes: a path of some 3,800 bytes, within the system's limit.
    std::string deep;
    for (int i = 0; i < 15; ++i)
        deep += std::string(250, static_cast<char>('a' + i)) + "/";
    std::string too_long;
    while (too_long.size() < 5000)
        too_long += "d/";
    too_long += "x.dic";
    const std::string too_long_name(300, 'n');
    const std::string high = "\xC0\xE1\x80\xFF\xA8.dic";
    const std::string apple = "zoo\r\napple\r\n";
    const Files split = {{"z.txt", "zoo\r\n"}, {"a.txt", "apple\r\n"}};
    const std::vector<SplitCase> cases = {
        {"format directives in an existing name", apple, {},
         [](const fs::path& d) { write_file((d / "%s%n%x%p.dic").string(), "apple\r\n"); }, total(1), 0,
         {{"%s%n%x%p.dic", "apple\r\n"}, {"a.txt", "apple\r\n"}}, {"%s%n%x%p.dic"}},
        {"path of some 3,800 bytes", "", {},
         [&](const fs::path& d) {
             fs::create_directories(d / deep);
             write_file((d / deep / "x.dic").string(), apple);
         },
         total(2), 0, split, {deep + "x.dic"}},
        {"path of 5,000 bytes", "", {}, {}, fatal("Can't Open In File [" + too_long + "]"), 254, {}, {too_long}},
        {"name of 300 bytes", "", {}, {}, fatal("Can't Open In File [" + too_long_name + "]"), 254, {}, {too_long_name}},
        {"bytes 0x80-0xFF in the name", "", {}, [&](const fs::path& d) { write_file((d / high).string(), apple); },
         total(2), 0, {{high, apple}, {"z.txt", "zoo\r\n"}, {"a.txt", "apple\r\n"}}, {high}},
        {"bytes 0x80-0xFF in a missing name", "", {}, {}, fatal("Can't Open In File [" + high + "]"), 254, {}, {high}},
        {"socket as In File", "", {}, [](const fs::path& d) { make_socket(d / "sock"); },
         fatal("Can't Open In File [sock]"), 254, {}, {"sock"}},
        {"dangling link as In File", "", {}, [](const fs::path& d) { fs::create_symlink("gone.dic", d / "link"); },
         fatal("Can't Open In File [link]"), 254, {}, {"link"}},
        {"link loop as In File", "", {}, [](const fs::path& d) { fs::create_symlink("loop", d / "loop"); },
         fatal("Can't Open In File [loop]"), 254, {}, {"loop"}},
        {"/dev/null as In File", "", {}, {}, total(0), 0, {}, {"/dev/null"}},
        {"socket as an Out File", apple, {}, [](const fs::path& d) { make_socket(d / "a.txt"); },
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}},
        // As a shell's >> does: the link's target is created.
        {"dangling link as an Out File", apple, {}, [](const fs::path& d) { fs::create_symlink("made.txt", d / "a.txt"); },
         total(2), 0, {{"z.txt", "zoo\r\n"}, {"made.txt", "apple\r\n"}}},
        {"link into a missing folder as an Out File", apple, {},
         [](const fs::path& d) { fs::create_symlink("nowhere/a.txt", d / "a.txt"); },
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}},
        {"link loop as an Out File", apple, {}, [](const fs::path& d) { fs::create_symlink("a.txt", d / "a.txt"); },
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}},
        {"link to /dev/null as an Out File: its lines are let go", apple, {},
         [](const fs::path& d) { fs::create_symlink("/dev/null", d / "a.txt"); }, total(2), 0, {{"z.txt", "zoo\r\n"}}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// A device node of the set is written as it takes only when it has write
// bits: a read-only one is refused, for root too.
TEST(Paths, ReadOnlyDeviceOfTheSetIsRefused)
{
    ScopedTempDir probe;
    if (mknod(probe.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here (root is needed): " << std::strerror(errno);
    auto null_device = [](mode_t mode) {
        return [mode](const fs::path& d) {
            ASSERT_EQ(0, mknod(file_in(d, "a.txt").c_str(), S_IFCHR | mode, makedev(1, 3)));
        };
    };
    const std::vector<SplitCase> cases = {
        {"read-only device node as an Out File", "zoo\r\napple\r\n", {}, null_device(0444),
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}},
        {"writable device node as an Out File: its lines are let go", "zoo\r\napple\r\n", {}, null_device(0666),
         total(2), 0, {{"z.txt", "zoo\r\n"}}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// A block device cannot be appended to: every line would land at its start,
// over the line before. It is refused like a FIFO. The device is a loop
// device over a scratch file, which stays as it was.
TEST(Paths, BlockDeviceOfTheSetIsRefused)
{
    ScopedTempDir scratch;
    const std::string backing = scratch.file("disk");
    write_file(backing, std::string(64 * 1024, '\0'));
    struct LoopDevice {
        std::string path;
        ~LoopDevice()
        {
            if (!path.empty()) {
                EXPECT_EQ(0, run_program({"/usr/sbin/losetup", "--detach", path}, "/").status) << path;
            }
        }
    } loop;
    ToolRun attach = run_program({"/usr/sbin/losetup", "--find", "--show", backing}, scratch.path());
    if (attach.status != 0 || attach.out.empty())
        GTEST_SKIP() << "no loop device to be had (losetup and root are needed): " << attach.err;
    loop.path = attach.out.substr(0, attach.out.find('\n'));
    check({"loop device as an Out File", "zoo\r\napple\r\n", {},
           [&](const fs::path& d) { fs::create_symlink(loop.path, d / "a.txt"); },
           fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}});
    std::string disk(64 * 1024, '?');
    int fd = open(loop.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(disk.size()), pread(fd, disk.data(), disk.size(), 0));
    close(fd);
    EXPECT_TRUE(same_bytes(std::string(64 * 1024, '\0'), disk)) << "the device was written";
}

// Runs the tool on the FIFO fifo of dir, feeding it text once the run has
// opened it.
ToolRun run_on_fed_fifo(const ScopedTempDir& dir, const std::string& fifo, const std::string& text)
{
    ToolRun run;
    std::thread tool([&] {
        ToolOptions o;
        o.kill_after_us = HANG_US;
        run = run_tool({fifo}, dir.path(), o);
    });
    // Opening without waiting fails until the run has opened its end.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 6000; ++tries) {
        fd = open(dir.file(fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(fd, 0) << "the run never opened the FIFO";
    if (fd >= 0) {
        fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }
    tool.join();
    return run;
}

// A FIFO as the In File is read like a pipe. Like any reader of a FIFO, the
// run waits until something opens it for writing.
TEST(Paths, FifoAsInFileWaitsForItsWriter)
{
    {
        ScopedTempDir dir;
        ASSERT_TRUE(make_fifo(dir.file("in")));
        ToolOptions o;
        o.kill_after_us = 300'000;
        ToolRun run = run_tool({"in"}, dir.path(), o);
        EXPECT_TRUE(run.killed);
        EXPECT_EQ("", run.out);
        EXPECT_TRUE(read_folder(dir.path()).empty());
    }
    {
        ScopedTempDir dir;
        ASSERT_TRUE(make_fifo(dir.file("in")));
        ToolRun run = run_on_fed_fifo(dir, "in", "apple\r\nzoo\r\n\x1A" "more\r\n");
        EXPECT_EQ(0, run.status);
        EXPECT_TRUE(same_bytes(total(2), run.out));
        EXPECT_TRUE(same_files({{"a.txt", "apple\r\n"}, {"z.txt", "zoo\r\n"}}, read_folder(dir.path())));
    }
    // A FIFO of the set split into itself: appending would put the line back
    // into the FIFO that is being read, without end.
    {
        ScopedTempDir dir;
        ASSERT_TRUE(make_fifo(dir.file("a.txt")));
        ToolRun run = run_on_fed_fifo(dir, "a.txt", "apple\r\n");
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(251, run.status);
        EXPECT_TRUE(same_bytes(fatal("Can't Open Out File [a.txt]"), run.out));
    }
}

// Opened for appending, a FIFO that nobody reads would swallow the text.
TEST(TextFileOpen, RefusesAFifoForAppending)
{
    ScopedTempDir dir;
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
    TextFile file;
    EXPECT_FALSE(file.open(dir.file("fifo").c_str(), "at+"));
}

}  // namespace
