// The system calls the built tool makes on the files of the ABC set, as
// strace records them. Each block read from the In File is written before
// the next read, one commit per file of the set, in the order of each
// file's first line in the block, and every commit holds the file's lock
// from before its look at the end to after its write. Counting calls is
// deterministic, so it is asserted exactly; how long they take is the
// benchmark's business.
#include "split/block_reader.h"
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

bool is_abc_name(const std::string& name)
{
    if (name == "errors.txt")
        return true;
    if (name.size() == 5 && name.compare(1, 4, ".txt") == 0)
        return name[0] >= 'a' && name[0] <= 'z';
    if (name.size() == 6 && name.compare(2, 4, ".txt") == 0)
        return name >= "01.txt" && name <= "32.txt";
    return false;
}

// One line of strace's output: "name(args)", blanks, "= result ...".
struct TracedCall {
    std::string name;
    std::vector<std::string> args;  // split at ", ", good enough for these calls
    std::string result;
};

bool parse_call(const std::string& line, TracedCall* call)
{
    std::size_t open = line.find('(');
    std::size_t equals = line.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos)
        return false;
    std::size_t close = line.rfind(')', equals);
    if (close == std::string::npos || close < open)
        return false;
    call->name = line.substr(0, open);
    std::string args = line.substr(open + 1, close - open - 1);
    call->args.clear();
    for (std::size_t at = 0;;) {
        std::size_t comma = args.find(", ", at);
        call->args.push_back(args.substr(at, comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 2;
    }
    std::size_t begin = equals + 3;
    call->result = line.substr(begin, line.find(' ', begin) - begin);
    return true;
}

std::string unquoted(const std::string& s)
{
    return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
}

// A call on an open file of the ABC set, in short. The names of the calls
// vary a little with the C library and the machine (fstat, newfstatat,
// statx); they are all written as the call that the tool makes.
std::string shorten(const TracedCall& call)
{
    const std::string& n = call.name;
    const auto& a = call.args;
    if (n == "fstat" || n == "newfstatat" || n == "fstat64" || n == "statx")
        return "fstat";
    if ((n == "pread64" || n == "pread") && a.size() >= 4)
        return "pread " + a[a.size() - 2] + "@" + a[a.size() - 1];
    if (n == "write")
        return "write " + call.result;
    // A 32-bit system cuts a file with 64-bit offsets by ftruncate64.
    if ((n == "ftruncate" || n == "ftruncate64") && a.size() == 2)
        return "ftruncate " + a[1];
    if (n == "flock" && a.size() == 2)
        return "flock " + a[1];
    if (n == "close")
        return "close";
    return n + "(" + (a.empty() ? "" : a[0]) + ", ...)";
}

// The calls on the files of the ABC set, one string per opening: from the
// open to the close, and each read of the In File (named in_file) as a string
// of its own. An open while another file of the set is still open, a read of
// the In File while one is, or a call that names a file of the set without
// opening it, is shown as such.
std::vector<std::string> calls_per_group(const std::string& trace, const std::string& in_file)
{
    std::vector<std::string> groups;
    std::string fd;     // of the open file of the set, or empty
    std::string in_fd;  // of the In File, once it is open
    std::istringstream in(trace);
    std::string text;
    TracedCall call;
    while (std::getline(in, text)) {
        if (!parse_call(text, &call))
            continue;
        bool opens = call.name == "openat" || call.name == "openat2" || call.name == "open" || call.name == "creat";
        std::size_t name_arg = call.name == "openat" || call.name == "openat2" ? 1 : 0;
        std::string name = call.args.size() > name_arg ? unquoted(call.args[name_arg]) : "";
        if (opens && name == in_file) {
            in_fd = call.result;
            continue;
        }
        if (opens && is_abc_name(name)) {
            std::string entry = "open " + name;
            const std::string flags = call.args.size() > name_arg + 1 ? call.args[name_arg + 1] : "";
            if (flags.find("O_CREAT") == std::string::npos || flags.find("O_APPEND") == std::string::npos)
                entry += " " + flags;
            if (!fd.empty())
                entry += " while another file of the set is open";
            groups.push_back(entry);
            fd = call.result;
            continue;
        }
        if (!in_fd.empty() && call.name == "read" && !call.args.empty() && call.args[0] == in_fd) {
            if (fd.empty())
                groups.push_back("read " + call.result);
            else
                groups.back() += ", read of the In File";
            continue;
        }
        if (!fd.empty() && !call.args.empty() && call.args[0] == fd) {
            groups.back() += ", " + shorten(call);
            if (call.name == "close")
                fd.clear();
            continue;
        }
        for (const std::string& arg : call.args)
            if (is_abc_name(unquoted(arg)))
                groups.push_back(call.name + " of " + unquoted(arg) + " without opening it");
    }
    return groups;
}

// Why strace cannot trace a program here (a sandbox that refuses ptrace,
// say), or empty where it can.
std::string why_untraceable(const std::string& strace)
{
    ScopedTempDir scratch;
    ToolRun probe = run_program({strace, "-o", scratch.file("probe"), "/bin/true"}, scratch.path());
    return probe.status == 0 ? std::string() : "strace cannot trace here (" + probe.err + ")";
}

// Declares var, the strace that traces the tool, or skips the test: in a
// sanitized build, whose leak checker cannot run under strace; without the
// fixture; without strace (a failure under CI); where it cannot trace; and
// under fakeroot, whose wrappers answer some of the tool's calls in the
// process itself (who the user is) and make calls of their own around
// others (a look at a file is two): strace sees the tool's own calls only
// where nothing stands between.
#define STRACE_OR_SKIP(var)                                                    \
    if (LEXICUT_SANITIZED)                                                     \
        GTEST_SKIP() << "the leak checker cannot run under strace";            \
    if (std::getenv("FAKEROOTKEY") != nullptr)                                 \
        GTEST_SKIP() << "fakeroot's wrappers stand between the tool and the system"; \
    SKIP_WITHOUT(Fixture::TracedCalls);                                        \
    FIND_PROGRAM_OR_SKIP(var, "strace");                                       \
    if (const std::string why = why_untraceable(var); !why.empty())            \
    GTEST_SKIP() << why

TEST(SystemCalls, EachFileOfABlockIsOneLockedCommit)
{
    STRACE_OR_SKIP(strace);
    ScopedTempDir scratch;

    ScopedTempDir dir;
    const std::string long_entry = "\xE0" + std::string(9999, 'x');  // 10,000 bytes, to 01.txt
    const std::string head = "apple\r\napricot\r\nBerry\r\ncherry\r\ndate\r\n" + long_entry + "\r\navocado\r\n7up\r\neel\r\nfig\r\n";
    // Then lines of 11 bytes into z.txt, past the first read: the ones wholly
    // in it go with that block, the one across its edge and the rest with
    // the next.
    const std::size_t block = READ_BLOCK_SIZE, z_lines = 100000;
    std::string z;
    for (std::size_t i = 0; i < z_lines; ++i) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "z%08zu\r\n", i);
        z += entry;
    }
    ASSERT_LT(block, head.size() + z.size());
    ASSERT_LT(head.size() + z.size(), 2 * block);
    const std::size_t z_first = (block - head.size()) / 11;
    write_file(scratch.file("dict.dic"), head + z);
    write_file(dir.file("b.txt"), "old\r\n");
    write_file(dir.file("c.txt"), "old\r\n\x1A");
    write_file(dir.file("d.txt"), "");
    write_file(dir.file("e.txt"), "old");
    write_file(dir.file("f.txt"), "old\r\n\x1A\x1A\x1A");

    const std::string trace = scratch.file("trace");
    ToolRun run = run_program({strace, "-o", trace, tool_path(), scratch.file("dict.dic")}, dir.path());
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(same_bytes("\a\n" + std::to_string(10 + z_lines) + " line(s) total\n", run.out));

    // Every commit: open, the lock, one look under it at what the file is
    // and its size, a read of the last byte when there is one, one write
    // of the batch, the close, which gives the lock back: six calls, five
    // on a new file.
    auto commit = [](const std::string& name, const std::string& look, const std::string& writes) {
        return "open " + name + ", flock LOCK_EX|LOCK_NB, fstat, " + look + writes + ", close";
    };
    const std::vector<std::string> expected = {
        "read " + std::to_string(block),
        // a new file, and one write for its three lines of the block, the
        // one that came after other files' lines too
        commit("a.txt", "", "write 25"),
        // an existing file: the one-byte read is of its last byte
        commit("b.txt", "pread 1@4, ", "write 7"),
        // an end mark: the run of them looked for from the end, then cut
        commit("c.txt", "pread 1@5, pread 6@0, ftruncate 5, ", "write 8"),
        // an existing empty file: as a new one
        commit("d.txt", "", "write 6"),
        // 10,000 bytes: one write like any other batch
        commit("01.txt", "", "write 10002"),
        commit("errors.txt", "", "write 5"),
        // no line end: a write of nothing waits for one that a program
        // taking no lock may have in progress, the end is looked at again,
        // and the line goes behind a CR LF
        commit("e.txt", "pread 1@2, write 0, fstat, pread 1@2, ", "write 2, write 5"),
        // three end marks: all are cut
        commit("f.txt", "pread 1@7, pread 8@0, ftruncate 5, ", "write 5"),
        commit("z.txt", "", "write " + std::to_string(11 * z_first)),
        "read " + std::to_string(head.size() + z.size() - block),
        commit("z.txt", "pread 1@" + std::to_string(11 * z_first - 1) + ", ",
               "write " + std::to_string(11 * (z_lines - z_first))),
    };
    EXPECT_EQ(expected, calls_per_group(read_file(trace), scratch.file("dict.dic")));
    // The In File, whose name has no link on the way, is opened by one call
    // that follows none.
    {
        std::istringstream lines(read_file(trace));
        std::string line;
        std::vector<std::string> naming;
        while (std::getline(lines, line))
            if (line.find("\"" + scratch.file("dict.dic") + "\"") != std::string::npos)
                naming.push_back(line.substr(0, line.find('(')));
        EXPECT_EQ(std::vector<std::string>{"openat2"}, naming);
    }
    // The shared-folder rule costs a commit of the user's own file no call:
    // the user is asked once per run, not per commit.
    {
        std::istringstream lines(read_file(trace));
        std::string line;
        int asked = 0;
        // geteuid32 on 32-bit x86 and ARM.
        while (std::getline(lines, line))
            asked += line.rfind("geteuid(", 0) == 0 || line.rfind("geteuid32(", 0) == 0;
        EXPECT_EQ(1, asked);
    }

    EXPECT_TRUE(same_files({{"a.txt", "apple\r\napricot\r\navocado\r\n"},
                            {"b.txt", "old\r\nBerry\r\n"},
                            {"c.txt", "old\r\ncherry\r\n"},
                            {"d.txt", "date\r\n"},
                            {"e.txt", "old\r\neel\r\n"},
                            {"f.txt", "old\r\nfig\r\n"},
                            {"01.txt", long_entry + "\r\n"},
                            {"errors.txt", "7up\r\n"},
                            {"z.txt", z}},
                           read_folder(dir.path())));
}

// The calls on the In File from its open to the end of the run, in short,
// and the names of the calls the run makes after its last commit's close.
struct InFileAndEnd {
    std::vector<std::string> in_file;
    std::vector<std::string> after_commits;
};

InFileAndEnd in_file_and_end(const std::string& trace, const std::string& in_file)
{
    InFileAndEnd seen;
    std::string in_fd, out_fd;
    std::istringstream in(trace);
    std::string text;
    TracedCall call;
    while (std::getline(in, text)) {
        if (!parse_call(text, &call))
            continue;
        std::size_t name_arg = call.name == "openat" || call.name == "openat2" ? 1 : 0;
        std::string name = call.args.size() > name_arg ? unquoted(call.args[name_arg]) : "";
        if (name == in_file) {
            in_fd = call.result;
            seen.in_file.push_back(call.name);
            continue;
        }
        if (is_abc_name(name)) {
            out_fd = call.result;
            continue;
        }
        if (!out_fd.empty() && !call.args.empty() && call.args[0] == out_fd) {
            // A commit: what comes after its close is after the commits.
            if (call.name == "close") {
                out_fd.clear();
                seen.after_commits.clear();
            }
            continue;
        }
        if (!in_fd.empty() && !call.args.empty() && call.args[0] == in_fd)
            seen.in_file.push_back(call.name == "read" ? "read " + call.result : shorten(call));
        else if (!in_fd.empty())
            seen.after_commits.push_back(call.name);
    }
    return seen;
}

// The In File's open looks at its size, tail and first bytes under the
// shared lock; a file of up to one block of the tail has its first bytes
// read with the tail, a larger one by a read of its own. After the last
// commit the run prints its count and exits: what the exit gives back, the
// In File and the run's memory, is left to it, and the count goes out from
// a buffer of the tool's own, with no look at what standard output is.
TEST(SystemCalls, ASmallRunReadsItsStartOnceAndLeavesTheRestToTheExit)
{
    STRACE_OR_SKIP(strace);
    ScopedTempDir scratch;

    auto lines_of = [](std::size_t size) {
        std::string text;
        for (std::size_t i = 0; text.size() < size; ++i)
            text += std::string(1, static_cast<char>('a' + i % 26)) + "234567\r\n";
        return text.substr(0, size);
    };
    struct Case {
        std::size_t size;
        std::vector<std::string> looks;  // the reads under the lock
    };
    const std::vector<Case> cases = {
        {450, {"pread 450@0"}},
        {4095, {"pread 4095@0"}},  // a line cut short at the end: still one block
        {4096, {"pread 4096@0"}},
        {4097, {"pread 4096@1", "pread 4@0"}},
        {20000, {"pread 4096@15904", "pread 4@0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("In File of " + std::to_string(c.size) + " bytes");
        ScopedTempDir dir;
        write_file(scratch.file("dict.dic"), lines_of(c.size));
        const std::string trace = scratch.file("trace");
        ToolRun run = run_program({strace, "-o", trace, tool_path(), scratch.file("dict.dic")}, dir.path());
        ASSERT_EQ(0, run.status) << run.err;
        InFileAndEnd seen = in_file_and_end(read_file(trace), scratch.file("dict.dic"));
        std::vector<std::string> expected = {"openat2", "fstat", "flock LOCK_SH|LOCK_NB", "fstat"};
        expected.insert(expected.end(), c.looks.begin(), c.looks.end());
        expected.push_back("flock LOCK_UN");
        expected.push_back("read " + std::to_string(c.size));
        EXPECT_EQ(expected, seen.in_file);
        EXPECT_EQ((std::vector<std::string>{"write", "exit_group"}), seen.after_commits);
    }
}

// Two blocks in a row whose lines go to many files make the next read
// wide, four times the lines for each commit; one such block does not, and
// a block for few files makes it narrow again. Lines of 8 bytes, so that
// every block ends at a read's end.
TEST(SystemCalls, BlocksForManyFilesAreFollowedByAWideOne)
{
    STRACE_OR_SKIP(strace);
    ScopedTempDir scratch;

    const std::size_t narrow = READ_BLOCK_SIZE, wide = WIDE_BLOCK_SIZE;
    auto lines = [](std::size_t bytes, const std::string& firsts) {
        std::string text;
        for (std::size_t i = 0; text.size() < bytes; ++i) {
            char entry[16];
            std::snprintf(entry, sizeof entry, "%c%05zu\r\n", firsts[i % firsts.size()], i % 100000);
            text += entry;
        }
        return text;
    };
    const std::string many = "abcdefghijklmnopqrst";  // 20 files
    // A tail for one file, so that enough is left to read for the first
    // wide block.
    write_file(scratch.file("dict.dic"),
               lines(2 * narrow, many) + lines(wide, "q") + lines(2 * narrow + wide, many) + lines(16 * narrow, "r"));
    ScopedTempDir dir;
    const std::string trace = scratch.file("trace");
    ToolRun run = run_program({strace, "-o", trace, tool_path(), scratch.file("dict.dic")}, dir.path());
    ASSERT_EQ(0, run.status) << run.err;

    std::vector<std::string> reads;
    std::vector<int> commits;
    for (const std::string& group : calls_per_group(read_file(trace), scratch.file("dict.dic"))) {
        if (group.compare(0, 5, "read ") == 0) {
            reads.push_back(group);
            commits.push_back(0);
        } else if (!commits.empty()) {
            ++commits.back();
        }
    }
    const std::vector<std::string> expected_reads = {
        "read " + std::to_string(narrow),  // the first block: narrow
        "read " + std::to_string(narrow),  // after one block for 20 files
        "read " + std::to_string(wide),    // after two
        "read " + std::to_string(narrow),  // after a block for one file
        "read " + std::to_string(narrow),  // after one block for 20 files
        "read " + std::to_string(wide),    // after two again
        "read " + std::to_string(wide),    // after two and more
        "read " + std::to_string(narrow),  // after a block for one file
    };
    ASSERT_LE(expected_reads.size(), reads.size());
    reads.resize(expected_reads.size());
    commits.resize(expected_reads.size());
    EXPECT_EQ(expected_reads, reads);
    // The last block, 4 MiB of lines that all change file, holds more runs
    // than one gathering takes: it is committed in two parts.
    EXPECT_EQ((std::vector<int>{20, 20, 1, 20, 20, 40, 1, 1}), commits);

    // With less than 16 MiB left to read when the blocks for many files
    // come, the reads stay narrow: the faults of the wide block's pages
    // would cost more than its fewer commits save.
    write_file(scratch.file("short.dic"), lines(2 * narrow + wide, many));
    ScopedTempDir short_dir;
    run = run_program({strace, "-o", trace, tool_path(), scratch.file("short.dic")}, short_dir.path());
    ASSERT_EQ(0, run.status) << run.err;
    reads.clear();
    for (const std::string& group : calls_per_group(read_file(trace), scratch.file("short.dic")))
        if (group.compare(0, 5, "read ") == 0)
            reads.push_back(group);
    EXPECT_EQ(std::vector<std::string>(6, "read " + std::to_string(narrow)), reads);
}

}  // namespace
