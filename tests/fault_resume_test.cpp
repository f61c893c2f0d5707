// Going on after an interruption, as the README and the manual page tell
// the user to: add up the counts the interrupted runs printed, take the
// rest of the dictionary with `tail -n +$((S + 1))` into a file of a new
// name (or through a pipe) and split that. However often the runs are
// interrupted, the set must end as one whole run leaves it. Every run is
// bounded in time, so a hang fails its test.
#include "fault_support.h"
#include "split_case.h"
#include "split_model.h"
#include "test_support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Lines for several files over a few blocks, with what could throw a count
// of lines off: lone CRs inside lines, lone LFs, empty lines, lines of
// 300 KB and one longer than the read buffer; the last line has no line end
// and the file ends in end marks, as a DOS program leaves it.
std::string resume_dictionary()
{
    const char firsts[] = "aBz\xC0\xE1\xFF" "7-";
    std::string dict;
    for (int i = 0; i < 12000; ++i) {
        std::size_t filler = static_cast<std::size_t>(i % 60);
        if (i % 3000 == 1499)
            filler = 300000;
        if (i == 7001)
            filler = 1600000;
        std::string line = tagged_line(firsts[i % 8], 0, i, filler, 'R');
        if (i % 7 == 3)
            line.insert(line.size() / 2, "\r");  // stays inside its line
        if (i % 101 == 50)
            line.clear();
        dict += line + (i % 13 == 5 ? "\n" : "\r\n");
    }
    return dict + tagged_line('q', 0, 12000, 5) + "\x1A\x1A";
}

// The count in "Interrupted: K line(s) total", -1 if the output is not that.
long long interrupted_count(const std::string& out)
{
    const std::string head = "\a\nInterrupted: ", tail = " line(s) total\n";
    if (out.size() <= head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    std::string digits = out.substr(head.size(), out.size() - head.size() - tail.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(digits);
}

// The shell's output of one command, run in dir; the test fails if it does.
std::string shell_output(const std::string& command, const fs::path& dir)
{
    ToolOptions o;
    o.kill_after_us = HANG_US;
    ToolRun run = run_program({"/bin/sh", "-c", command}, dir, o);
    EXPECT_EQ(0, run.status) << command << ": " << run.err;
    EXPECT_EQ("", run.err) << command;
    return run.out;
}

// A shell command whose standard output goes into a pipe, run in dir; the
// reading end is the caller's, and the command ends once it is closed.
pid_t start_feeder(const std::string& command, const fs::path& dir, int* read_fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(121);
    }
    close(fds[1]);
    *read_fd = fds[0];
    return pid;
}

// The line of a document's code that begins with start, as a shell reads
// it; for the manual page, its escapes taken back to the characters they
// stand for. Empty when there is none.
std::string recipe_line(const std::string& document, const std::string& start, bool roff)
{
    std::istringstream in(read_file(std::string(LEXICUT_SOURCE_DIR) + "/" + document));
    for (std::string line; std::getline(in, line);) {
        if (roff) {
            for (const auto& [escape, plain] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"},
                                                {"\\e", "\\"}})
                for (std::size_t at; (at = line.find(escape)) != std::string::npos;)
                    line.replace(at, escape.size(), plain);
        } else if (line.rfind("    ", 0) == 0) {
            line.erase(0, 4);
        }
        if (line.rfind(start, 0) == 0)
            return line;
    }
    return "";
}

// The recipe that cuts a dictionary at its first Ctrl-Z before the rest is
// taken with tail, as the README and the manual give it: it keeps exactly
// the text the tool reads, and a dictionary without a Ctrl-Z whole.
TEST(Resume, TheCutAtTheFirstCtrlZKeepsWhatTheToolReads)
{
    FIND_PROGRAM_OR_SKIP(bash, "bash");
    const std::string recipe = recipe_line("README.md", "head -c ", false);
    ASSERT_NE("", recipe) << "README.md gives no recipe that begins with head -c";
    EXPECT_EQ(recipe, recipe_line("doc/lexicut.1.in", "head -c ", true)) << "the manual gives another recipe";
    const std::string rows[] = {
        "apple\r\nberry\r\n\x1A" "cherry\r\n",
        "apple\r\nberry\r\ncherry\r\n",
        "apple\r\nberry",
        "apple\r\n\x1A",
        "\x1A" "apple\r\n",
        "apple\r\n\x1A\x1A" "berry\x1A\r\n",
        "",
        std::string("\0\r\n\xFF\x1A\0", 6),
    };
    for (const std::string& dict : rows) {
        ScopedTempDir dir;
        write_file(dir.file("dict.dic"), dict);
        ToolOptions o;
        o.kill_after_us = HANG_US;
        ToolRun run = run_program({bash, "-c", recipe}, dir.path(), o);
        EXPECT_EQ(0, run.status) << show_bytes(dict) << ": " << run.err;
        EXPECT_TRUE(same_bytes(dict.substr(0, dict.find('\x1A')), read_file(dir.file("dict-z.dic")))) << show_bytes(dict);
    }
}

// Chains of runs over one dictionary, each run sent SIGINT, SIGTERM or
// SIGHUP at a random moment, at first within half the time of a whole run,
// so that most chains are interrupted more than once. Odd chains take the rest
// into a file, rest-S.dic, made from the dictionary each time, never from
// the file it writes; even ones through a pipe, as from a command that
// unpacks the dictionary.
TEST(Resume, TheRestAfterEachInterruptionGivesTheSetOfOneWholeRun)
{
    SKIP_WITHOUT(Fixture::ShellPipe);
    ScopedTempDir source;
    const std::string dict = resume_dictionary();
    write_file(source.file(IN_NAME), dict);
    const long long lines = static_cast<long long>(model_lines(dict).size());
    const Files before = {{"a.txt", "old a\r\n\x1A"}, {"01.txt", "old"}};
    const Files whole = model_split(dict, before);

    long long full_us;
    {
        ScopedTempDir set;
        for (const auto& [name, bytes] : before)
            write_file(set.file(name), bytes);
        ToolOptions o;
        o.kill_after_us = HANG_US;
        auto start = std::chrono::steady_clock::now();
        ToolRun run = run_tool({source.file(IN_NAME)}, set.path(), o);
        full_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(0, run.status);
        ASSERT_TRUE(same_bytes(total(lines), run.out));
        ASSERT_TRUE(same_files(whole, read_folder(set.path())));
    }

    unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay(0, full_us / 2);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const auto budget = std::chrono::seconds(20);
    auto began = std::chrono::steady_clock::now();
    int chains = 0, interruptions = 0, most = 0;
    for (; chains < 40 && std::chrono::steady_clock::now() - began < budget; ++chains) {
        const bool piped = chains % 2 == 0;
        ScopedTempDir set;
        for (const auto& [name, bytes] : before)
            write_file(set.file(name), bytes);
        long long done = 0;  // the sum of the counts printed so far
        int links = 0;
        for (;; ++links) {
            ASSERT_LT(links, 100) << "the chain does not come to an end";
            std::string in_path = source.file(IN_NAME);
            const std::string from = "tail -n +" + std::to_string(done + 1);
            ToolOptions o;
            // Later links get longer, so that a chain gets past the long
            // line whatever the pipe costs.
            o.kill_after_us = delay(random) * (1 + links);
            o.kill_signal = signals[(chains + links) % 3];
            pid_t feeder = -1;
            if (piped) {
                feeder = start_feeder("cat " + std::string(IN_NAME) + " | " + from, source.path(), &o.stdin_fd);
                ASSERT_GT(feeder, 0);
                in_path = "/dev/stdin";
            } else if (done > 0) {
                const std::string rest = "rest-" + std::to_string(done) + ".dic";
                shell_output(from + " " + IN_NAME + " > " + rest, source.path());
                in_path = source.file(rest);
            }
            ToolRun run = run_tool({in_path}, set.path(), o);
            if (feeder > 0) {
                close(o.stdin_fd);
                int wstatus;
                ASSERT_EQ(feeder, waitpid(feeder, &wstatus, 0));
            }
            SCOPED_TRACE("link " + std::to_string(links) + " from line " + std::to_string(done) + (piped ? ", piped" : ""));
            ASSERT_FALSE(run.core_dumped);
            if (run.signal == 0) {
                ASSERT_EQ(0, run.status) << show_bytes(run.out);
                ASSERT_TRUE(same_bytes(total(lines - done), run.out));
                break;
            }
            ASSERT_EQ(o.kill_signal, run.signal);
            EXPECT_EQ("", run.err);
            // Stopped before its handlers were in place, a run has written
            // nothing and printed nothing: the same line comes next.
            long long k = run.out.empty() ? 0 : interrupted_count(run.out);
            ASSERT_GE(k, 0) << show_bytes(run.out);
            if (!run.out.empty())
                ++interruptions;
            done += k;
            ASSERT_LE(done, lines);
        }
        most = std::max(most, links);
        ASSERT_TRUE(same_files(whole, read_folder(set.path()))) << "after " << links << " interruptions";
    }
    EXPECT_GE(chains, 10);
    EXPECT_GE(interruptions, 1);
    std::cout << chains << " chains, " << interruptions << " interruptions told, at most " << most
              << " in one chain; a whole run of " << lines << " lines takes " << full_us << " us\n";
}

}  // namespace
