// The tool beside other processes writing the ABC set at the same time:
// other runs, plain appenders, locks held elsewhere, and a file of the set
// split while a line is appended to it. Every run is bounded in time, so a
// hang fails its test.
#include "fault_support.h"
#include "split_case.h"
#include "split_model.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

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

// A program that takes no lock, as a shell's >> does, beside runs into the
// same file: when it writes each line with its line end in one write, of up
// to 4 KiB (bash's echo writes such a line at once), no line of either is
// cut or glued to another. Its lines cross page boundaries, where the end
// of the file is seen to move while the write goes on.
TEST(Concurrent, AWriterWithoutALockWritingEachLineAtOnceNeverMixesWithARun)
{
    ScopedTempDir scratch, set;
    const int count = 12000, threads = 4;
    std::vector<std::string> plain;
    for (int i = 0; i < count; ++i)
        plain.push_back(tagged_line('a', 0, i, static_cast<std::size_t>(2900 + i * 131 % 1182)) + "\r\n");
    std::map<std::string, SourceLines> one_run;
    for (int t = 1; t <= threads; ++t) {
        std::string dict;
        for (int i = 0; i < 40; ++i)
            dict += tagged_line('a', t, i, static_cast<std::size_t>(i % 20)) + "\r\n";
        write_file(scratch.file(std::to_string(t) + ".dic"), dict);
        add_source(one_run, t, dict);
    }

    pid_t appender = start_appender(set.file("a.txt"), plain);
    ASSERT_GT(appender, 0);
    std::atomic<bool> writing(true);
    std::vector<int> runs(threads + 1, 0);
    std::vector<std::thread> pourers;
    for (int t = 1; t <= threads; ++t)
        pourers.emplace_back([&, t] {
            ToolOptions o;
            o.kill_after_us = HANG_US;
            while (writing && runs[t] < 3000) {
                ToolRun run = run_tool({scratch.file(std::to_string(t) + ".dic")}, set.path(), o);
                EXPECT_EQ(0, run.status) << run.out;
                ++runs[t];
            }
        });
    int wstatus = 0;
    EXPECT_EQ(appender, waitpid(appender, &wstatus, 0));
    writing = false;
    for (std::thread& p : pourers)
        p.join();
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);

    SourceLines sources = {{0, plain}};
    int all_runs = 0;
    for (int t = 1; t <= threads; ++t) {
        for (int r = 0; r < runs[t]; ++r)
            for (const std::string& line : one_run["a.txt"][t])
                sources[t].push_back(line);
        all_runs += runs[t];
    }
    int switches = 0;
    EXPECT_TRUE(holds_every_line(read_file(set.file("a.txt")), "", sources, &switches));
    std::cout << all_runs << " runs beside " << count << " lines of 3 to 4 KiB written without a lock; " << switches
              << " places where one writer's line follows another's\n";
}

// Many runs at once into a set whose files end in an end mark. They read
// their In Files from FIFOs, so that all of them start on the same moment.
// Many such programs at once, 26 as in a shell loop per letter all writing
// to a.txt, each line with one write: lines of 4 KiB, and lines of 256 KiB to 1 MiB, so that the end of the file is nearly always half-way through
// one of their lines and keeps moving from one look at it to the next. Runs
// into the same file meanwhile: no run's line is put behind a line end of
// its own that lands after another program's LF (an empty line), nor glued
// to a line. Each round begins a new a.txt. Under strace, every system call
// of a run stops it for a while, so the writers move the end between any
// two of its looks: an end seen to move is the rule there, not the chance.
struct WritersCase {
    const char* name;
    int lines_each;
    int rounds;
    std::size_t (*line_bytes)(int writer, int index);
    bool traced;  // the runs under strace
};

// From 3,900 bytes up to 4 KiB: most lines cross a page boundary.
std::size_t four_kib(int writer, int index)
{
    return 3900 + static_cast<std::size_t>((writer * 31 + index * 97) % 197);
}

void PrintTo(const WritersCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManyWriters : public ::testing::TestWithParam<WritersCase> {};

TEST_P(ManyWriters, WithoutALockNeverMixWithARun)
{
    const WritersCase& c = GetParam();
    std::vector<std::string> tool = tool_command();
    if (c.traced) {
#if LEXICUT_SANITIZED
        GTEST_SKIP() << "the leak checker cannot run under strace";
#endif
        FIND_PROGRAM_OR_SKIP(strace, "strace");
        tool.insert(tool.begin(), {strace, "-o", "/dev/null"});
    }
    ScopedTempDir scratch, set;
    const int writers = 26, pourers = 3, rounds = c.rounds, lines_each = c.lines_each;
    SourceLines plain;
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < lines_each; ++i)
            plain[w].push_back(tagged_line('a', w, i, c.line_bytes(w, i) - 14) + "\r\n");
    SourceLines one_run;
    for (int t = 0; t < pourers; ++t) {
        const int source = 30 + t;
        std::string dict;
        for (int i = 0; i < 3; ++i)
            dict += tagged_line('a', source, i, static_cast<std::size_t>(i * 5)) + "\r\n";
        write_file(scratch.file(std::to_string(source) + ".dic"), dict);
        one_run[source] = model_lines(dict);
        for (std::string& line : one_run[source])
            line = stored(line);
    }

    int all_runs = 0;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        ::unlink(set.file("a.txt").c_str());
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            children.push_back(start_appender(set.file("a.txt"), plain[w]));
            ASSERT_GT(children.back(), 0);
        }
        std::atomic<int> writing(writers);
        std::vector<int> runs(pourers, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < pourers; ++t)
            threads.emplace_back([&, t] {
                ToolOptions o;
                o.kill_after_us = HANG_US;
                while (writing > 0) {
                    std::vector<std::string> argv = tool;
                    argv.push_back(scratch.file(std::to_string(30 + t) + ".dic"));
                    ToolRun run = run_program(argv, set.path(), o);
                    EXPECT_EQ(0, run.status) << run.out;
                    ++runs[static_cast<std::size_t>(t)];
                }
            });
        for (pid_t child : children) {
            int wstatus = 0;
            EXPECT_EQ(child, waitpid(child, &wstatus, 0));
            EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
            --writing;
        }
        for (std::thread& t : threads)
            t.join();

        SourceLines sources = plain;
        for (int t = 0; t < pourers; ++t) {
            const int source = 30 + t;
            for (int r = 0; r < runs[static_cast<std::size_t>(t)]; ++r)
                for (const std::string& line : one_run[source])
                    sources[source].push_back(line);
            all_runs += runs[static_cast<std::size_t>(t)];
        }
        EXPECT_TRUE(holds_every_line(read_file(set.file("a.txt")), "", sources)) << "round " << round;
    }
    std::cout << all_runs << " runs beside " << writers << " programs writing " << lines_each << " " << c.name
              << " each without a lock, " << rounds << " times\n";
}

INSTANTIATE_TEST_SUITE_P(
    Concurrent, ManyWriters,
    ::testing::Values(WritersCase{"lines_of_4_KiB", 400, 8, four_kib, false},
                      WritersCase{"lines_of_4_KiB_beside_traced_runs", 2000, 3, four_kib, true},
                      WritersCase{"lines_of_256_KiB_to_1_MiB", 12, 4,
                                  [](int w, int i) -> std::size_t {
                                      return (256u << 10) + static_cast<std::size_t>((w * 7919 + i * 104729) % (768 << 10));
                                  },
                                  false}),
    [](const ::testing::TestParamInfo<WritersCase>& info) { return std::string(info.param.name); });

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
        {{"exclusive lock on a file that ends in its LF, never given back", "apple\r\n", {{"a.txt", "old\r\n"}}, {},
          fatal("Can't Open Out File [a.txt]"), 251, {{"a.txt", "old\r\n"}}},
         "a.txt", LOCK_EX, -1},
        {{"lock on a file that ends in its LF given back after 4 s", "apple\r\n", {{"a.txt", "old\r\n"}}, {},
          total(1), 0, {{"a.txt", "old\r\napple\r\n"}}},
         "a.txt", LOCK_EX, 4000},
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

// An interruption ends a wait for input at once, also the wait of a FIFO's
// open for its writer, and a wait for a lock before anything of the block
// is written; a lock wait later in the block runs its course, and the block is finished. Each time the run says how
// many lines are in the set and ends by the signal, and they are exactly
// the first ones.
TEST(Interrupted, WaitsAreBrokenOffOrRunTheirCourse)
{
    struct WaitCase {
        const char* name;
        std::vector<std::string> pieces;  // through a pipe that stays open, or
        std::string in;                   // the In File
        Files before;
        std::string locked;      // held from the start, if any
        long long release_ms;    // given back after, -1 for never
        int signo;
        long long signal_ms;
        long long at_least_ms;   // the run takes at least this long
        long long at_most_ms;    // and ends within this
        std::string out;
        Files after;
        bool fifo = false;       // the In File is a FIFO that no writer opens
    };
    const WaitCase cases[] = {
        {"waiting for a writer to open the FIFO", {}, "", {}, "", -1, SIGTERM, 500, 400, 5000,
         "\a\nInterrupted: 0 line(s) total\n", {}, true},
        {"waiting for more input from a pipe", {"apple\r\nBerry\r\nch"}, "", {}, "", -1, SIGINT, 500, 400, 5000,
         "\a\nInterrupted: 2 line(s) total\n", {{"a.txt", "apple\r\n"}, {"b.txt", "Berry\r\n"}}},
        {"waiting for the lock of the block's first file", {}, "apple\r\nBerry\r\n", {{"a.txt", "old\r\n"}}, "a.txt",
         -1, SIGTERM, 500, 400, 5000, "\a\nInterrupted: 0 line(s) total\n", {{"a.txt", "old\r\n"}}},
        {"waiting for the lock of a later file of the block", {}, "Berry\r\napple\r\nzoo\r\n",
         {{"a.txt", "old\r\n"}}, "a.txt", 2500, SIGHUP, 500, 2400, 9000, "\a\nInterrupted: 3 line(s) total\n",
         {{"a.txt", "old\r\napple\r\n"}, {"b.txt", "Berry\r\n"}, {"z.txt", "zoo\r\n"}}},
    };
    for (const WaitCase& c : cases) {
        ScopedTempDir dir;
        for (const auto& [name, bytes] : c.before)
            write_file(dir.file(name), bytes);
        write_file(dir.file(IN_NAME), c.in);
        HeldLock lock;
        if (!c.locked.empty()) {
            ASSERT_TRUE(lock.take(dir.file(c.locked), LOCK_EX)) << c.name;
            if (c.release_ms >= 0)
                lock.release_after(std::chrono::milliseconds(c.release_ms));
        }
        std::unique_ptr<FedPipe> pipe;
        std::string in_path = IN_NAME;
        if (!c.pieces.empty()) {
            pipe = std::make_unique<FedPipe>(c.pieces, true);
            in_path = pipe->path();
        }
        ScopedTempDir fifo_dir;
        if (c.fifo) {
            in_path = fifo_dir.file("in.fifo");
            ASSERT_EQ(0, ::mkfifo(in_path.c_str(), 0600)) << c.name;
        }
        ToolOptions o;
        o.kill_after_us = c.signal_ms * 1000;
        o.kill_signal = c.signo;
        auto start = std::chrono::steady_clock::now();
        ToolRun run = run_tool({in_path}, dir.path(), o);
        long long took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(c.signo, run.signal) << c.name << ", status " << run.status;
        EXPECT_TRUE(same_bytes(c.out, run.out)) << c.name;
        EXPECT_EQ("", run.err) << c.name;
        EXPECT_GE(took, c.at_least_ms) << c.name;
        EXPECT_LT(took, c.at_most_ms) << c.name;
        Files after = c.after;
        after.emplace(IN_NAME, c.in);
        EXPECT_TRUE(same_files(after, read_folder(dir.path()))) << c.name;
    }
}

// An interruption during a wait for a lock later in a block does not break
// the wait off: the block is finished first. When the lock is not given
// back in time, the run ends as that failure, with no count, whatever
// signal came: the set holds the batches committed before it.
TEST(Interrupted, ALockWaitLaterInABlockThatRunsOutIsThatFailure)
{
    struct Row {
        SplitCase split;
        std::string locked;
    };
    const std::vector<Row> rows = {
        {{"a letter file locked", "Berry\r\napple\r\nzoo\r\n", {{"a.txt", "old\r\n"}}, {},
          fatal("Can't Open Out File [a.txt]"), 251, {{"a.txt", "old\r\n"}, {"b.txt", "Berry\r\n"}}},
         "a.txt"},
        {{"errors.txt locked", "zoo\r\n7up\r\napple\r\n", {{"errors.txt", "old"}}, {},
          fatal("Can't Open Err File [errors.txt]"), 253, {{"errors.txt", "old"}, {"z.txt", "zoo\r\n"}}},
         "errors.txt"},
    };
    std::vector<HeldLock> locks(rows.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SplitCase c = rows[i].split;
        c.prepare = [&lock = locks[i], &row = rows[i]](const fs::path& d) {
            ASSERT_TRUE(lock.take(file_in(d, row.locked), LOCK_EX));
        };
        c.options.kill_after_us = 500'000;
        c.options.kill_signal = i == 0 ? SIGINT : SIGTERM;
        runs.emplace_back([c, &row = rows[i]] {
            ToolRun run = check(c);
            EXPECT_TRUE(same_bytes("lexicut: " + row.locked + ": locked by another program\n", run.err)) << c.name;
        });
    }
    for (std::thread& t : runs)
        t.join();
}

// A line longer than the read buffer goes into its file through one open,
// under one lock, held while the rest of the line is awaited: from a pipe
// that pauses, another run into the same set waits for that file and fails
// as for any lock held too long. Interrupted then, the run cuts the line's
// start back, so a file the run created is left empty.
TEST(Locks, ALongLineFromAPausingPipeHoldsItsFileWhileItWaits)
{
    struct Row {
        const char* name;
        Files before;
        Files after;
    };
    const std::vector<Row> rows = {
        {"a.txt made by the run", {}, {{"a.txt", ""}}},
        {"a.txt ending in a mark", {{"a.txt", "old\r\n\x1A"}}, {{"a.txt", "old\r\n"}}},
    };
    std::vector<std::thread> threads;
    for (const Row& row : rows)
        threads.emplace_back([&row] {
            ScopedTempDir set, scratch;
            for (const auto& [name, bytes] : row.before)
                write_file(set.file(name), bytes);
            write_file(scratch.file("other.dic"), "apple\r\nzoo\r\n");
            FedPipe pipe({"a" + std::string(2 << 20, 'x')}, true);
            ToolRun long_run, other;
            std::thread first([&] {
                ToolOptions o;
                o.kill_after_us = 20'000'000;  // well after the other run has given up
                o.kill_signal = SIGINT;
                long_run = run_tool({pipe.path()}, set.path(), o);
            });
            // The other run starts once the long line is going into a.txt.
            auto begun = [&set] {
                std::error_code ec;
                auto size = fs::file_size(set.path() / "a.txt", ec);
                return !ec && size > 7;
            };
            for (int i = 0; i < 6000 && !begun(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(begun()) << row.name;
            ToolOptions o;
            o.kill_after_us = HANG_US;
            other = run_tool({scratch.file("other.dic")}, set.path(), o);
            first.join();
            EXPECT_EQ(251, other.status) << row.name;
            EXPECT_TRUE(same_bytes(fatal("Can't Open Out File [a.txt]"), other.out)) << row.name;
            EXPECT_TRUE(same_bytes("lexicut: a.txt: locked by another program\n", other.err)) << row.name;
            EXPECT_EQ(SIGINT, long_run.signal) << row.name << ", status " << long_run.status;
            EXPECT_TRUE(same_bytes("\a\nInterrupted: 0 line(s) total\n", long_run.out)) << row.name;
            EXPECT_EQ("", long_run.err) << row.name;
            EXPECT_TRUE(same_files(row.after, read_folder(set.path()))) << row.name;
        });
    for (std::thread& t : threads)
        t.join();
}

// Runs that fill a file up to their file-size limit at the same time: each
// fails, and each cuts back what it wrote of the line it could not finish,
// under the lock, so the file holds whole lines only, whoever wrote last.
TEST(Concurrent, RunsFailingOnAFullFileAtOnceLeaveWholeLines)
{
    ScopedTempDir scratch, set;
    const int sources = 4;
    for (int s = 0; s < sources; ++s) {
        std::string dict;
        for (int i = 0; i < 3000; ++i)
            dict += tagged_line('a', s, i, static_cast<std::size_t>(37 + (i * 7919 + s) % 400)) + "\r\n";
        write_file(scratch.file("s" + std::to_string(s) + ".dic"), dict);
    }
    for (int round = 0; round < 5; ++round) {
        fs::remove(set.path() / "a.txt");
        std::vector<std::thread> runs;
        std::vector<ToolRun> results(sources);
        for (int s = 0; s < sources; ++s)
            runs.emplace_back([&, s] {
                ToolOptions o;
                o.file_size_limit = 200000 + 1000 * s;
                o.kill_after_us = HANG_US;
                results[static_cast<std::size_t>(s)] = run_tool({scratch.file("s" + std::to_string(s) + ".dic")}, set.path(), o);
            });
        for (std::thread& t : runs)
            t.join();
        for (const ToolRun& run : results) {
            EXPECT_EQ(250, run.status) << run.out;
            EXPECT_TRUE(same_bytes(fatal("Can't Write to Out File [a.txt]"), run.out));
        }
        const std::string bytes = read_file(set.file("a.txt"));
        if (!bytes.empty()) {
            ASSERT_GE(bytes.size(), 2u) << round;
            EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2)) << "round " << round << ": a.txt ends inside a line";
        }
        std::vector<int> next(sources, 0);
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t end = bytes.find("\r\n", at);
            ASSERT_NE(std::string::npos, end) << round;
            std::string line = bytes.substr(at, end - at);
            int s = source_of(line), i = index_of(line);
            ASSERT_TRUE(s >= 0 && s < sources && i == next[static_cast<std::size_t>(s)]) << "round " << round << ": " << show_bytes(line, 80);
            ASSERT_EQ(tagged_line('a', s, i, static_cast<std::size_t>(37 + (i * 7919 + s) % 400)), line) << round;
            ++next[static_cast<std::size_t>(s)];
            at = end + 2;
        }
    }
}

// One run pours many lines into a.txt while a one-line dictionary whose
// line has no LF is split into the same set again and again. Each small run
// leaves a.txt ending inside its line; whatever the big run writes next
// must go behind a CR LF, so no two entries ever merge into one line.
TEST(Concurrent, ALastLineWithoutItsLfNeverGluesToAnotherRunsLine)
{
    ScopedTempDir scratch, set;
    const int count = 1500000;
    {
        std::string big;
        big.reserve(static_cast<std::size_t>(count) * 14);
        char line[32];
        for (int i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, "apple%07d\r\n", i);
            big += line;
        }
        write_file(scratch.file("big.dic"), big);
    }
    write_file(scratch.file("tail.dic"), "atail");
    std::atomic<bool> done(false);
    ToolRun big_run;
    std::thread pour([&] {
        ToolOptions o;
        o.kill_after_us = HANG_US;
        big_run = run_tool({scratch.file("big.dic")}, set.path(), o);
        done = true;
    });
    int small_runs = 0;
    for (; !done && small_runs < 400; ++small_runs) {
        ToolRun run = run_tool({scratch.file("tail.dic")}, set.path());
        ASSERT_EQ(0, run.status) << run.out;
    }
    pour.join();
    ASSERT_EQ(0, big_run.status) << big_run.out;
    ASSERT_TRUE(same_bytes(total(count), big_run.out));

    const std::string bytes = read_file(set.file("a.txt"));
    int next_apple = 0, tails = 0;
    std::vector<std::string> merged;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find("\r\n", at);
        std::string entry = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? bytes.size() : end + 2;
        char expected[32];
        std::snprintf(expected, sizeof expected, "apple%07d", next_apple);
        if (entry == "atail")
            ++tails;
        else if (entry == expected)
            ++next_apple;
        else if (merged.size() < 5)
            merged.push_back(entry);
    }
    EXPECT_TRUE(merged.empty()) << "entries merged or lost, the first: " << merged.front();
    EXPECT_EQ(count, next_apple);
    EXPECT_EQ(small_runs, tails);
    std::cout << small_runs << " one-line runs beside the run of " << count << " lines\n";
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

}  // namespace
