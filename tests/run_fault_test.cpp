// A whole run over the fake file calls of fake_os_file.h: an interruption
// at a chosen write, and faults beneath it, with what the run then prints,
// returns and leaves. An interrupted run must leave exactly the split of
// the first K lines of the In File, K as printed; a run that cannot vouch
// for that, because cutting back an unfinished long line failed, must tell
// that failure instead; so must a failed write whose cut back failed. No
// descriptor stays open and no lock held.
#include "fake_os_file.h"
#include "split_model.h"

#include "split/batches.h"
#include "split/block_reader.h"
#include "split/split_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A run of split_dictionary("in") over the fake calls as they are planned,
// with what it printed on standard output and on standard error.
struct CapturedRun {
    ExitStatus status;
    std::string out;
    std::string err;
};

CapturedRun split_captured()
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ExitStatus status = split_dictionary("in");
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, out, ::testing::internal::GetCapturedStderr()};
}

// 8 bytes a line, for three files in turn, a line each or `together` lines
// each: more lines than one read takes.
std::string short_lines(int count, int together)
{
    std::string s;
    for (int i = 0; i < count; ++i) {
        std::string digits = std::to_string(10000 + i % 90000);
        s += std::string(1, "abc"[i / together % 3]) + digits + "\r\n";
    }
    return s;
}

// 8 bytes a line, for sixteen files in turn: two blocks for so many files
// make the next one wide.
std::string lines_for_many_files(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += std::string(1, "abcdefghijklmnop"[i % 16]) + std::to_string(10000 + i % 90000) + "\r\n";
    return s;
}

// A line for a.txt, then a line for a.txt that is longer than a read.
const std::string LONG_LINE =
    "apple\r\n" "a" + std::string(READ_BLOCK_SIZE + READ_BLOCK_SIZE / 2, 'x') + "\r\n" + "banana\r\n";

struct RunRow {
    const char* name;
    std::string in_file;
    std::vector<std::string> locked_by_other;  // files of the set another program holds
    int interrupt_at_write;
    bool fail_cut;                 // the first ftruncate fails with EIO
    ExitStatus status;
    long long lines;               // Interrupted or Ok: the count printed
    const char* failed_file;       // otherwise: the file of the fatal message
    const char* failure;           // its message, without "Fatal: "
    std::string reason;            // the line on standard error, after "lexicut: NAME: "
    std::int64_t write_room = -1;  // bytes all writes may store, -1: no limit
    std::string a_txt_begins = "apple\r\n";  // a fatal failure: what a.txt begins with
    fake_os::CallFault fstat = {};           // fstat calls that fail
    // The interruption comes while the run waits, for a lock or for input,
    // not at a write.
    bool interrupt_in_wait = false;
    bool in_locked_by_other = false;             // another program holds the In File's lock
    fake_os::Kind in_kind = fake_os::Kind::Regular;  // a FIFO: in_file, then a wait for more
};

std::vector<RunRow> run_rows()
{
    const std::string eio = std::strerror(EIO);
    return {
        // The first block is committed whole, all its files, and nothing
        // after it is read.
        {"between_blocks", short_lines(150000, 1000), {}, 1, false, ExitStatus::Interrupted,
         static_cast<long long>(READ_BLOCK_SIZE / 8), nullptr, nullptr, ""},
        // A wide block of more runs than one gathering takes is committed
        // in parts, and the run stops between them: the first two blocks'
        // 16 files each are 32 commits, the wide block's first part begins
        // with the 33rd.
        {"between_parts_of_a_block", lines_for_many_files(2600000), {}, 33, false, ExitStatus::Interrupted,
         static_cast<long long>(2 * (READ_BLOCK_SIZE / 8) + MAX_RUNS), nullptr, nullptr, ""},
        {"rest_of_the_block_still_committed", "apple\r\nbanana\r\ncherry\r\n", {}, 1, false,
         ExitStatus::Interrupted, 3, nullptr, nullptr, ""},
        // The long line's first piece is in a.txt when the interruption
        // comes; it is cut back and not counted.
        {"unfinished_long_line_cut_back", LONG_LINE, {}, 2, false, ExitStatus::Interrupted, 1, nullptr, nullptr, ""},
        // The long line is counted by the commit that ends it, the one
        // that took its last piece.
        {"interrupted_after_a_finished_long_line", LONG_LINE, {}, 3, false, ExitStatus::Interrupted, 2, nullptr,
         nullptr, ""},
        {"failed_cut_back_is_the_write_failure", LONG_LINE, {}, 2, true, ExitStatus::OutWriteFailed, 0, "a.txt",
         "Can't Write to Out File [a.txt]", eio},
        // Only a lock wait before a block's first commit is broken off; a
        // later one runs its course, here to its end.
        // A full disk, and the cut back of the part of a line written fails
        // too: both are told, since part of a line stays.
        {"full_disk_and_a_failed_cut_back", "apple\r\n", {}, 0, true, ExitStatus::OutWriteFailed, 0, "a.txt",
         "Can't Write to Out File [a.txt]",
         std::string(std::strerror(ENOSPC)) + " (its last line, written in part, could not be cut back: " + eio + ")",
         3, "app"},
        {"lock_wait_later_in_the_block_runs_its_course", "apple\r\nbanana\r\n", {"b.txt"}, 1, false,
         ExitStatus::OutOpenFailed, 0, "b.txt", "Can't Open Out File [b.txt]", "locked by another program"},
        // The In File's size, looked at under its lock, is not to be had: the
        // run cannot tell where the In File ends, and writes nothing.
        {"in_file_size_under_its_lock_fails", "apple\r\n", {}, 0, false, ExitStatus::InOpenFailed, 0, "in",
         "Can't Open In File [in]", std::strerror(EOVERFLOW), -1, "", fake_os::CallFault{2, 1, EOVERFLOW}},
        // An interruption ends a wait for the lock of a block's first file,
        // for the In File's lock, and for more input from a pipe, at once:
        // nothing of the block is written, and the lines before are counted.
        {"lock_wait_of_the_blocks_first_file_broken_off", "apple\r\nBerry\r\n", {"a.txt"}, 0, false,
         ExitStatus::Interrupted, 0, nullptr, nullptr, "", -1, "", {}, true},
        {"lock_wait_of_the_in_file_broken_off", "apple\r\nBerry\r\n", {}, 0, false, ExitStatus::Interrupted, 0,
         nullptr, nullptr, "", -1, "", {}, true, true},
        {"wait_for_input_from_a_pipe_broken_off", "apple\r\nBerry\r\nch", {}, 0, false, ExitStatus::Interrupted, 2,
         nullptr, nullptr, "", -1, "", {}, true, false, fake_os::Kind::Fifo},
        // A pipe whose writer goes: its last line, without LF, is a line.
        {"pipe_ends_with_its_writer", "apple\r\nBerry\r\nch", {}, 0, false, ExitStatus::Ok, 3, nullptr, nullptr, "",
         -1, "", {}, false, false, fake_os::Kind::Fifo},
    };
}

void PrintTo(const RunRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunFault : public ::testing::TestWithParam<RunRow> {};

TEST_P(RunFault, LeavesWhatItPrints)
{
    const RunRow& row = GetParam();
    fake_os::reset();
    fake_os::files()["in"].bytes = row.in_file;
    fake_os::files()["in"].kind = row.in_kind;
    fake_os::files()["in"].held_by_other = row.in_locked_by_other;
    for (const std::string& name : row.locked_by_other)
        fake_os::files()[name].held_by_other = true;
    fake_os::FaultPlan plan;
    plan.interrupt_at_write = row.interrupt_at_write;
    if (row.fail_cut)
        plan.ftruncate = fake_os::CallFault{1, 1, EIO};
    plan.write_room = row.write_room;
    plan.fstat = row.fstat;
    plan.interrupt_in_wait = row.interrupt_in_wait;
    fake_os::set_plan(plan);

    const auto [status, out, err] = split_captured();

    EXPECT_EQ(static_cast<int>(row.status), static_cast<int>(status));
    EXPECT_EQ(0, fake_os::open_descriptors());
    EXPECT_EQ(0, fake_os::locks_held());
    EXPECT_EQ(0, fake_os::bad_descriptor_calls());

    std::map<std::string, std::string> set;
    for (const auto& entry : fake_os::files())
        if (entry.first != "in" && !entry.second.bytes.empty())
            set[entry.first] = entry.second.bytes;

    if (row.status == ExitStatus::Interrupted || row.status == ExitStatus::Ok) {
        const std::string said = row.status == ExitStatus::Interrupted ? "Interrupted: " : "";
        EXPECT_EQ("\a\n" + said + std::to_string(row.lines) + " line(s) total\n", out);
        EXPECT_EQ("", err);
        // The split of the first K lines, and not a byte more.
        std::string prefix;
        std::vector<std::string> lines = model_lines(row.in_file);
        ASSERT_LE(static_cast<std::size_t>(row.lines), lines.size());
        for (long long i = 0; i < row.lines; ++i)
            prefix += model_lf_to_crlf(lines[static_cast<std::size_t>(i)]);
        ModelFiles expected = model_split(prefix, {});
        EXPECT_EQ(expected.size(), set.size());
        for (const auto& file : expected) {
            EXPECT_TRUE(set.count(file.first) == 1 && set[file.first] == file.second) << file.first;
        }
    } else {
        EXPECT_EQ(fatal(row.failure), out);
        EXPECT_EQ("lexicut: " + std::string(row.failed_file) + ": " + row.reason + "\n", err);
        EXPECT_EQ(std::string::npos, out.find("Interrupted")) << "a count the set does not hold";
        // The lines before the failing one are in their files.
        EXPECT_EQ(0u, set["a.txt"].rfind(row.a_txt_begins, 0)) << set["a.txt"].substr(0, 20);
    }
    fake_os::reset();
}

INSTANTIATE_TEST_SUITE_P(Rows, RunFault, ::testing::ValuesIn(run_rows()),
                         [](const ::testing::TestParamInfo<RunRow>& info) { return info.param.name; });

// The calls of a run, one string for each opening of a file of the set,
// from the open to the close, and one for each read of the In File: the
// same schedule that the system-call test sees under strace, here over the
// fake and so on every platform, without a tracer.
std::vector<std::string> calls_per_opening()
{
    std::vector<std::string> groups;
    std::map<int, std::size_t> open;  // descriptor: its group
    int in_fd = -1;
    auto set_files_open = [&] { return open.size() - (open.count(in_fd) != 0 ? 1 : 0); };
    for (const fake_os::Call& c : fake_os::calls()) {
        if (c.name == "open_read" || c.name == "open_append") {
            bool in = c.name == "open_read";
            std::string entry = (in ? "open In File " : "open ") + c.detail;
            if (!in && set_files_open() > 0)
                entry += " while another file of the set is open";
            groups.push_back(entry);
            if (c.ok) {
                open[static_cast<int>(c.result)] = groups.size() - 1;
                if (in)
                    in_fd = static_cast<int>(c.result);
            }
            continue;
        }
        std::string shown = c.name;
        if (c.name == "read" || c.name == "write" || c.name == "pread")
            shown += " " + std::to_string(c.result);
        if (!c.detail.empty())
            shown += " " + c.detail;
        if (c.fd == in_fd && c.name == "read") {
            groups.push_back(shown + (set_files_open() > 0 ? " while a file of the set is open" : ""));
            continue;
        }
        auto at = open.find(c.fd);
        if (at == open.end()) {
            groups.push_back(shown + " on no open file");
            continue;
        }
        groups[at->second] += ", " + shown;
        if (c.name == "close")
            open.erase(at);
    }
    return groups;
}

// Each block of the In File is written before the next is read: one commit
// for each file of the block, in the order of their first lines, each under
// its exclusive lock from the look at its end to its write, one write for
// its batch. The In File's size and marks are taken under a shared lock,
// given back before the first read.
TEST(RunCalls, EachFileOfABlockIsOneLockedCommit)
{
    const std::string long_entry = "\xE0" + std::string(9999, 'x');  // to 01.txt
    const std::string head =
        "apple\r\napricot\r\nBerry\r\ncherry\r\ndate\r\n" + long_entry + "\r\navocado\r\n7up\r\neel\r\nfig\r\n";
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
    fake_os::reset();
    fake_os::files()["in"].bytes = head + z;
    fake_os::files()["b.txt"].bytes = "old\r\n";
    fake_os::files()["c.txt"].bytes = "old\r\n\x1A";
    fake_os::files()["d.txt"].bytes = "";
    fake_os::files()["e.txt"].bytes = "old";
    fake_os::files()["f.txt"].bytes = "old\r\n\x1A\x1A\x1A";

    const auto [status, out, err] = split_captured();
    ASSERT_EQ(static_cast<int>(ExitStatus::Ok), static_cast<int>(status)) << err;
    EXPECT_EQ("\a\n" + std::to_string(10 + z_lines) + " line(s) total\n", out);

    auto commit = [](const std::string& name, const std::string& look, const std::string& writes) {
        // Where the close gives the lock back, it is the commit's last call.
        return "open " + name + ", flock exclusive, fstat, " + look + writes + (CLOSE_ENDS_LOCK ? ", close" : ", unlock, close");
    };
    // The In File's group ends with its close, after the last commit.
    const std::vector<std::string> expected = {
        "open In File in, fstat, flock shared, fstat, pread 4096, pread 4, unlock, close",
        "read " + std::to_string(block),
        commit("a.txt", "", "write 25"),
        commit("b.txt", "pread 1, ", "write 7"),
        commit("c.txt", "pread 1, pread 6, ftruncate 5, ", "write 8"),
        commit("d.txt", "", "write 6"),
        commit("01.txt", "", "write 10002"),
        commit("errors.txt", "", "write 5"),
        // No line end: the end is looked at again after the writes in
        // progress, and the line goes behind a CR LF.
        commit("e.txt", "pread 1, await, fstat, pread 1, ", "write 2, write 5"),
        commit("f.txt", "pread 1, pread 8, ftruncate 5, ", "write 5"),
        commit("z.txt", "", "write " + std::to_string(11 * z_first)),
        "read " + std::to_string(head.size() + z.size() - block),
        commit("z.txt", "pread 1, ", "write " + std::to_string(11 * (z_lines - z_first))),
    };
    EXPECT_EQ(expected, calls_per_opening());
    EXPECT_EQ("close", fake_os::calls().back().name) << "the In File is closed last";
    EXPECT_EQ("apple\r\napricot\r\navocado\r\n", fake_os::files()["a.txt"].bytes);
    EXPECT_EQ("old\r\neel\r\n", fake_os::files()["e.txt"].bytes);
    EXPECT_EQ("old\r\nfig\r\n", fake_os::files()["f.txt"].bytes);
    EXPECT_EQ(z, fake_os::files()["z.txt"].bytes);
    EXPECT_EQ(0, fake_os::open_descriptors());
    fake_os::reset();
}

// Each failure that a run over the fake meets, with all it prints: the text
// of its status and the name of its file, on one line after a bell, and the
// reason on standard error.
struct FailureRow {
    const char* name;
    std::string in_file;
    fake_os::FaultPlan plan;
    ExitStatus status;
    std::string out;
    std::string err;
    std::string a_txt;  // a.txt before the run; empty: none
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

fake_os::FaultPlan failing_open_append(int code)
{
    fake_os::FaultPlan plan;
    plan.open_append = fake_os::CallFault{1, 1, code};
    return plan;
}

fake_os::FaultPlan failing_fstat(int code)
{
    fake_os::FaultPlan plan;
    plan.fstat = fake_os::CallFault{1, 1, code};
    return plan;
}

// The n-th positioned read comes back with nothing: the file was cut.
fake_os::FaultPlan cut_at_pread(int n)
{
    fake_os::FaultPlan plan;
    plan.pread = fake_os::CallFault{n, 1, 0};
    return plan;
}

fake_os::FaultPlan failing_read(int call, int code)
{
    fake_os::FaultPlan plan;
    plan.read = fake_os::CallFault{call, 1, code};
    return plan;
}

fake_os::FaultPlan no_room()
{
    fake_os::FaultPlan plan;
    plan.write_room = 0;
    return plan;
}

std::vector<FailureRow> failure_rows()
{
    const std::string eio = std::strerror(EIO), eacces = std::strerror(EACCES), enospc = std::strerror(ENOSPC);
    return {
        {"in_open", "apple\r\n", failing_fstat(EIO), ExitStatus::InOpenFailed, "\a\nFatal: Can't Open In File [in]\n",
         "lexicut: in: " + eio + "\n", ""},
        {"in_read", "apple\r\n", failing_read(1, EIO), ExitStatus::InReadFailed,
         "\a\nFatal: Can't Read In File [in]\n", "lexicut: in: " + eio + "\n", ""},
        {"err_open", "7up\r\n", failing_open_append(EACCES), ExitStatus::ErrOpenFailed,
         "\a\nFatal: Can't Open Err File [errors.txt]\n", "lexicut: errors.txt: " + eacces + "\n", ""},
        {"err_write", "7up\r\n", no_room(), ExitStatus::ErrWriteFailed,
         "\a\nFatal: Can't Write to Err File [errors.txt]\n", "lexicut: errors.txt: " + enospc + "\n", ""},
        {"out_open", "apple\r\n", failing_open_append(EACCES), ExitStatus::OutOpenFailed,
         "\a\nFatal: Can't Open Out File [a.txt]\n", "lexicut: a.txt: " + eacces + "\n", ""},
        {"out_write", "apple\r\n", no_room(), ExitStatus::OutWriteFailed,
         "\a\nFatal: Can't Write to Out File [a.txt]\n", "lexicut: a.txt: " + enospc + "\n", ""},
        // a.txt's last byte comes back short: another program cut it. The
        // In File's tail, which brings its first bytes too, is the read
        // before it.
        {"out_cut_short", "apple\r\n", cut_at_pread(2), ExitStatus::OutOpenFailed,
         "\a\nFatal: Can't Open Out File [a.txt]\n", "lexicut: a.txt: cut short by another program\n", "old\r\n"},
    };
}

class RunFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(RunFailure, PrintsItsMessage)
{
    const FailureRow& row = GetParam();
    fake_os::reset();
    fake_os::files()["in"].bytes = row.in_file;
    if (!row.a_txt.empty())
        fake_os::files()["a.txt"].bytes = row.a_txt;
    fake_os::set_plan(row.plan);

    const auto [status, out, err] = split_captured();

    EXPECT_EQ(static_cast<int>(row.status), static_cast<int>(status));
    EXPECT_EQ(row.out, out);
    EXPECT_EQ(row.err, err);
    EXPECT_EQ(0, fake_os::open_descriptors());
    EXPECT_EQ(0, fake_os::locks_held());
    fake_os::reset();
}

INSTANTIATE_TEST_SUITE_P(Rows, RunFailure, ::testing::ValuesIn(failure_rows()),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

// Every status has its text after "Fatal: " exactly when it is a failure;
// Ok and Interrupted print no fatal message.
TEST(FailureText, EveryFailureAndNothingElse)
{
    struct Row {
        ExitStatus status;
        const char* text;
    };
    const Row rows[] = {
        {ExitStatus::Ok, nullptr},
        {ExitStatus::NoMemory, "Not enough memory"},
        {ExitStatus::InOpenFailed, "Can't Open In File"},
        {ExitStatus::ErrOpenFailed, "Can't Open Err File"},
        {ExitStatus::ErrWriteFailed, "Can't Write to Err File"},
        {ExitStatus::OutOpenFailed, "Can't Open Out File"},
        {ExitStatus::OutWriteFailed, "Can't Write to Out File"},
        {ExitStatus::InReadFailed, "Can't Read In File"},
        {ExitStatus::Interrupted, nullptr},
    };
    for (const Row& row : rows) {
        const char* text = failure_text(row.status);
        if (row.text == nullptr)
            EXPECT_EQ(nullptr, text) << static_cast<int>(row.status);
        else
            EXPECT_STREQ(row.text, text) << static_cast<int>(row.status);
    }
}

// The process set up for a run: a setting the system refuses is told on
// standard error, a line each in this order, and the run goes on.
struct SetupRow {
    const char* name;
    ProcessSetup refused;
    std::vector<std::string> lines;  // after "lexicut: ", before the reason
};

void PrintTo(const SetupRow& row, std::ostream* os)
{
    *os << row.name;
}

const char* const NOT_CAUGHT = "an interruption will end the run as a kill does: ";
const char* const NOT_WOKEN = "a wait for input may outlast an interruption: ";
const char* const NO_SIZE_LIMIT = "a write past the file-size limit will end the run as a kill does: ";

std::vector<SetupRow> setup_rows()
{
    const std::string eperm = std::strerror(EPERM);
    const std::string emfile = std::strerror(EMFILE);
    const std::string einval = std::strerror(EINVAL);
    return {
        {"all_set_up", {}, {}},
        {"handler_refused", {EPERM, 0, 0}, {NOT_CAUGHT + eperm}},
        {"wake_pipe_refused", {0, EMFILE, 0}, {NOT_WOKEN + emfile}},
        {"file_size_signal_refused", {0, 0, EINVAL}, {NO_SIZE_LIMIT + einval}},
        {"all_refused", {EPERM, EMFILE, EINVAL}, {NOT_CAUGHT + eperm, NOT_WOKEN + emfile, NO_SIZE_LIMIT + einval}},
    };
}

class ProcessSetupRefused : public ::testing::TestWithParam<SetupRow> {};

TEST_P(ProcessSetupRefused, IsToldAndTheRunGoesOn)
{
    const SetupRow& row = GetParam();
    fake_os::reset();
    fake_os::files()["in"].bytes = "apple\r\n";
    fake_os::FaultPlan plan;
    plan.setup = row.refused;
    fake_os::set_plan(plan);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    prepare_process();
    const std::string told = ::testing::internal::GetCapturedStderr();
    ExitStatus status = split_dictionary("in");
    const std::string out = ::testing::internal::GetCapturedStdout();

    std::string expected;
    for (const std::string& line : row.lines)
        expected += "lexicut: " + line + "\n";
    EXPECT_EQ(expected, told);
    ASSERT_FALSE(fake_os::calls().empty());
    EXPECT_EQ("set_up_process", fake_os::calls().front().name) << "the setting up comes before any file";
    EXPECT_EQ(static_cast<int>(ExitStatus::Ok), static_cast<int>(status));
    EXPECT_EQ("\a\n1 line(s) total\n", out);
    EXPECT_EQ("apple\r\n", fake_os::files()["a.txt"].bytes);
    fake_os::reset();
}

INSTANTIATE_TEST_SUITE_P(Rows, ProcessSetupRefused, ::testing::ValuesIn(setup_rows()),
                         [](const ::testing::TestParamInfo<SetupRow>& info) { return info.param.name; });

}  // namespace

namespace {

// Lines of 8 bytes, their initials in turn from firsts, to size bytes: every
// block then ends at a read's end.
std::string lines_to(std::size_t size, const std::string& firsts)
{
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "%c%05zu\r\n", firsts[i % firsts.size()], i % 100000);
        text += entry;
    }
    return text;
}

// Two blocks in a row whose lines go to 16 files or more make the next read
// wide, four times the lines for each commit; one such block does not, a
// block for fewer files makes it narrow again, and so does too little left
// of the In File for the first wide block. Each row: the In File, and the
// bytes of its reads with the commits after each, as far as they matter.
TEST(RunReads, BlocksForManyFilesAreFollowedByAWideOne)
{
    const std::size_t N = READ_BLOCK_SIZE, W = WIDE_BLOCK_SIZE;
    const std::string twenty = "abcdefghijklmnopqrst", sixteen = "abcdefghijklmnop", fifteen = "abcdefghijklmno";
    struct ReadsRow {
        const char* name;
        std::string in_file;
        std::vector<long> reads;
        std::vector<int> commits;
    };
    const std::vector<ReadsRow> rows = {
        {"wide after two blocks for many files, narrow after one for one",
         lines_to(2 * N, twenty) + lines_to(W, "q") + lines_to(2 * N + W, twenty) + lines_to(16 * N, "r"),
         {long(N), long(N), long(W), long(N), long(N), long(W), long(W), long(N)}, {20, 20, 1, 20, 20, 40, 1, 1}},
        {"16 files are many", lines_to(2 * N, sixteen) + lines_to(18 * N, "r"), {long(N), long(N), long(W)},
         {16, 16, 1}},
        {"15 files are few", lines_to(2 * N, fifteen) + lines_to(18 * N, "r"), {long(N), long(N), long(N)},
         {15, 15, 1}},
        {"16 MiB left is enough", lines_to(2 * N, twenty) + lines_to(16 * N, "r"), {long(N), long(N), long(W)},
         {20, 20, 1}},
        {"less than 16 MiB left stays narrow", lines_to(2 * N, twenty) + lines_to(16 * N - 8, "r"),
         {long(N), long(N), long(N)}, {20, 20, 1}},
        {"less left after a first wide block goes on wide",
         lines_to(2 * N, twenty) + lines_to(W, "q") + lines_to(2 * N, twenty) + lines_to(W, "r") +
             lines_to(6 * N, "s"),
         {long(N), long(N), long(W), long(N), long(N), long(W), long(N)}, {20, 20, 1, 20, 20, 1, 1}},
    };
    for (const ReadsRow& row : rows) {
        fake_os::reset();
        fake_os::files()["in"].bytes = row.in_file;
        const auto [status, out, err] = split_captured();
        ASSERT_EQ(0, static_cast<int>(status)) << row.name << ": " << err;
        std::vector<long> reads;
        std::vector<int> commits;
        for (const fake_os::Call& call : fake_os::calls()) {
            if (call.name == "read" && call.result > 0) {
                reads.push_back(call.result);
                commits.push_back(0);
            } else if (call.name == "open_append" && !commits.empty()) {
                ++commits.back();
            }
        }
        ASSERT_LE(row.reads.size(), reads.size()) << row.name;
        reads.resize(row.reads.size());
        commits.resize(row.commits.size());
        EXPECT_EQ(row.reads, reads) << row.name;
        EXPECT_EQ(row.commits, commits) << row.name;
        // Every line in its file all the same.
        std::size_t stored = 0;
        for (const auto& entry : fake_os::files())
            if (entry.first != "in")
                stored += entry.second.bytes.size();
        EXPECT_EQ(row.in_file.size(), stored) << row.name;
    }

    // A pipe, whose size is not known, is read wide after two blocks for
    // many files, however little may follow.
    fake_os::reset();
    const std::string piped = lines_to(2 * N, twenty) + lines_to(2 * W, "r");
    fake_os::files()["in"].bytes = piped;
    fake_os::files()["in"].kind = fake_os::Kind::Fifo;
    fake_os::FaultPlan plan;
    plan.pipe_chunk = piped.size();
    fake_os::set_plan(plan);
    const auto [status, out, err] = split_captured();
    ASSERT_EQ(0, static_cast<int>(status)) << err;
    long widest = 0;
    for (const fake_os::Call& call : fake_os::calls())
        if (call.name == "read")
            widest = std::max(widest, call.result);
    EXPECT_EQ(long(W), widest);
    std::size_t stored = 0;
    for (const auto& entry : fake_os::files())
        if (entry.first != "in")
            stored += entry.second.bytes.size();
    EXPECT_EQ(piped.size(), stored);
    fake_os::reset();
}

}  // namespace
