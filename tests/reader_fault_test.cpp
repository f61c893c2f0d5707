// TextReader::open over the fake file calls of fake_os_file.h: every call
// beneath it that can fail, and what the open then leaves. A failed open
// says the system's code that was injected (or the tool's own reason), and
// leaves no descriptor open and no lock held; the size and the tail of a
// regular file are looked at under the shared lock, and given back before
// the open returns, and so are its first bytes, which refuse a file that
// begins with a Unicode byte order mark. An open that succeeds reads the
// text up to its marks.
#include "fake_os_file.h"

#include "textfile/text_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fake_os::CallFault;
using fake_os::Kind;

const char* const PATH = "in.dic";
const std::string TEXT = "ab\r\ncd\r\n";
const std::string MARKS(5000, '\x1A');  // more than one block of the tail
// Text of the given size, in lines of TEXT's, cut at the size.
std::string text_of(std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += TEXT;
    return text.substr(0, size);
}
// The tail is read in blocks of 4 KiB: a file of up to one block has its
// start read with its tail, a larger one has it read apart.
const std::string ONE_BLOCK = text_of(4096);
const std::string PAST_ONE_BLOCK = text_of(4097);
const std::string UTF8_MARK = "\xEF\xBB\xBF";

struct Row {
    explicit Row(const char* test_name) : name(test_name) {}

    // The In File before, and the faults.
    Row& missing() { exists = false; return *this; }
    Row& file(const std::string& bytes) { disk = bytes; return *this; }
    Row& kind_of(Kind k) { kind = k; return *this; }
    Row& locked_by_other() { other_lock = true; return *this; }
    Row& stranger_link() { link = true; return *this; }
    Row& read_by_other() { other_reader = true; return *this; }
    Row& says_size(std::int64_t size, int stats = -1) { stated_size = size; stated_for = stats; return *this; }
    Row& interrupted() { interruption = 2; return *this; }
    Row& fail_open(int code) { plan.open_read = CallFault{1, 1, code}; return *this; }
    Row& fail_fstat(int call, int code) { plan.fstat = CallFault{call, 1, code}; return *this; }
    Row& fail_flock(int code) { plan.flock = CallFault{1, 1, code}; return *this; }
    Row& fail_pread(int call, int code) { plan.pread = CallFault{call, 1, code}; return *this; }
    Row& short_pread(long bytes) { plan.pread = CallFault{1, 1, 0}; plan.pread_short_bytes = bytes; return *this; }
    Row& fail_unlock(int code) { plan.unlock = CallFault{1, 1, code}; return *this; }
    Row& fail_read(int call, int code) { plan.read = CallFault{call, 1, code}; return *this; }

    // What must come of it: the open fails for this reason, or it opens and
    // reads this text.
    Row& fails(Reason r, int c = 0) { open_ok = false; reason = r; code = c; return *this; }
    Row& reads(const std::string& bytes) { text = bytes; return *this; }
    // It opens, and its reads give this text, then fail for this reason.
    Row& read_fails(const std::string& bytes, Reason r, int c)
    {
        text = bytes;
        read_reason = r;
        read_code = c;
        return *this;
    }
    Row& calls(std::vector<std::string> names) { call_names = std::move(names); return *this; }

    std::string name;
    bool exists = true;
    std::string disk = TEXT;
    Kind kind = Kind::Regular;
    bool other_lock = false;
    bool link = false;  // a stranger's link in a shared folder
    bool other_reader = false;  // another program holds a shared lock
    std::int64_t stated_size = -1;
    int stated_for = -1;
    int interruption = 0;
    fake_os::FaultPlan plan;

    bool open_ok = true;
    Reason reason = Reason::None;
    int code = 0;
    std::string text = TEXT;
    Reason read_reason = Reason::None;
    int read_code = 0;
    std::vector<std::string> call_names;  // of the open alone; empty: not checked
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// The calls of an open of a regular file that is not empty, in order: the
// look at its tail, which in a small file reads its start too; in a larger
// one the start is read apart.
const std::vector<std::string> LOCKED_OPEN = {"open_read", "fstat", "flock", "fstat", "pread", "unlock"};
const std::vector<std::string> START_APART = {"open_read", "fstat", "flock", "fstat", "pread", "pread", "unlock"};

std::vector<std::string> then_closed(std::vector<std::string> names)
{
    names.push_back("close");
    return names;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        // Opens that succeed, as the ground the failures stand on.
        Row("reads_a_file_to_its_end").calls(LOCKED_OPEN),
        Row("reads_up_to_the_trailing_marks").file(TEXT + "\x1A\x1A").calls(LOCKED_OPEN),
        // The second block of the tail reaches the start.
        Row("reads_up_to_marks_of_more_than_a_block").file(TEXT + MARKS)
            .calls({"open_read", "fstat", "flock", "fstat", "pread", "pread", "unlock"}),
        Row("reads_a_file_of_one_block").file(ONE_BLOCK).reads(ONE_BLOCK).calls(LOCKED_OPEN),
        Row("reads_a_file_past_one_block").file(PAST_ONE_BLOCK).reads(PAST_ONE_BLOCK).calls(START_APART),
        // Read, not looked at: its first bytes are read after the lock.
        Row("an_empty_file_has_no_tail").file("").reads("")
            .calls({"open_read", "fstat", "flock", "fstat", "unlock", "read"}),
        Row("a_pipe_is_read_without_a_lock").kind_of(Kind::Fifo).file("").reads("")
            .calls({"open_read", "fstat", "read"}),
        // Bytes that only begin a mark, or are one at a later place.
        Row("the_start_of_a_mark_is_text").file("\xEF\xBB\r\n\xFF\r\n").reads("\xEF\xBB\r\n\xFF\r\n")
            .calls(LOCKED_OPEN),
        Row("a_mark_past_the_start_is_text").file("a\xFE\xFF\r\n").reads("a\xFE\xFF\r\n").calls(LOCKED_OPEN),
        // Less than its size says, as a file of /sys: the text to its end.
        // Says it is longer than its text, and still does at its end, as a
        // file of /sys: no file cut short, the text to its end.
        // Its tail comes back short, so its start is read apart.
        Row("a_file_that_says_it_is_longer").says_size(4096).calls(START_APART),
        // Says it is empty, and still does once read, as a file of /proc:
        // the text to its end.
        // Its first bytes are read to judge a byte order mark, as a pipe's.
        Row("a_file_that_says_it_is_empty").says_size(0)
            .calls({"open_read", "fstat", "flock", "fstat", "unlock", "read", "fstat"}),
        // Empty on opening, and written since, by another run or by this
        // one as a file of the set: what came after the open is not read.
        Row("a_file_written_since_it_was_empty").file("x").says_size(0, 2).reads("")
            .calls({"open_read", "fstat", "flock", "fstat", "unlock", "read", "fstat"}),
        // Nothing of the start is taken from a tail read back short.
        Row("tail_read_short_is_no_failure").file(TEXT + "\x1A").short_pread(0).calls(START_APART),
        // Another run reading the same In File: readers share the lock.
        Row("shares_the_lock_of_another_reader").read_by_other().calls(LOCKED_OPEN),

        // Each call that fails: the open fails with its code.
        Row("open_fails").fail_open(EACCES).fails(Reason::System, EACCES).calls({"open_read"}),
        // EINTR without an interruption is a failure like any other.
        Row("open_fails_by_eintr_without_an_interruption").fail_open(EINTR).fails(Reason::System, EINTR)
            .calls({"open_read"}),
        Row("missing_file").missing().fails(Reason::System, ENOENT).calls({"open_read"}),
        Row("stranger_link_in_a_shared_folder").stranger_link().fails(Reason::SharedFolderLink).calls({"open_read"}),
        Row("fstat_fails_before_the_lock").fail_fstat(1, EIO).fails(Reason::System, EIO)
            .calls({"open_read", "fstat", "close"}),
        Row("lock_fails").fail_flock(ENOLCK).fails(Reason::System, ENOLCK)
            .calls({"open_read", "fstat", "flock", "close"}),
        Row("fstat_fails_under_the_lock").fail_fstat(2, EOVERFLOW).fails(Reason::System, EOVERFLOW)
            .calls({"open_read", "fstat", "flock", "fstat", "unlock", "close"}),
        Row("tail_read_fails").file(TEXT + "\x1A").fail_pread(1, EIO).fails(Reason::System, EIO)
            .calls({"open_read", "fstat", "flock", "fstat", "pread", "unlock", "close"}),
        Row("second_tail_read_fails").file(TEXT + MARKS).fail_pread(2, EIO).fails(Reason::System, EIO)
            .calls({"open_read", "fstat", "flock", "fstat", "pread", "pread", "unlock", "close"}),
        Row("read_of_the_start_fails").file(PAST_ONE_BLOCK).fail_pread(2, EIO).fails(Reason::System, EIO)
            .calls(then_closed(START_APART)),
        Row("tail_read_of_a_file_without_marks_fails").fail_pread(1, EINTR).fails(Reason::System, EINTR)
            .calls({"open_read", "fstat", "flock", "fstat", "pread", "unlock", "close"}),
        Row("unlock_fails").fail_unlock(EINVAL).fails(Reason::System, EINVAL).calls(then_closed(LOCKED_OPEN)),

        // Refused, or a wait broken off, for a reason of the tool's own.
        Row("directory").kind_of(Kind::Directory).file("").fails(Reason::Directory)
            .calls({"open_read", "fstat", "close"}),
        Row("lock_held_past_the_wait").locked_by_other().fails(Reason::Locked)
            .calls({"open_read", "fstat", "flock", "close"}),
        Row("lock_wait_interrupted").locked_by_other().interrupted().fails(Reason::Interrupted)
            .calls({"open_read", "fstat", "flock", "close"}),
        // Unicode text, told by its byte order mark, looked at under the lock.
        Row("utf8_mark").file(UTF8_MARK + TEXT).fails(Reason::Utf8Text).calls(then_closed(LOCKED_OPEN)),
        // The mark seen in the start read with the tail, and in one read apart.
        Row("utf8_mark_in_one_block").file(UTF8_MARK + text_of(4093)).fails(Reason::Utf8Text)
            .calls(then_closed(LOCKED_OPEN)),
        Row("utf8_mark_past_one_block").file(UTF8_MARK + text_of(4094)).fails(Reason::Utf8Text)
            .calls(then_closed(START_APART)),
        Row("utf16_le_mark").file(std::string("\xFF\xFE" "a\0\r\0\n\0", 8)).fails(Reason::Utf16LeText)
            .calls(then_closed(LOCKED_OPEN)),
        Row("utf16_be_mark").file(std::string("\xFE\xFF\0a\0\r\0\n", 8)).fails(Reason::Utf16BeText)
            .calls(then_closed(LOCKED_OPEN)),
        Row("utf32_le_mark").file(std::string("\xFF\xFE\0\0" "a\0\0\0", 8)).fails(Reason::Utf32LeText)
            .calls(then_closed(LOCKED_OPEN)),
        Row("utf32_be_mark").file(std::string("\0\0\xFE\xFF\0\0\0a", 8)).fails(Reason::Utf32BeText)
            .calls(then_closed(LOCKED_OPEN)),
        // The mark alone, its end marks left out of the text but not of the look.
        Row("utf16_le_mark_and_end_marks").file("\xFF\xFE\x1A\x1A").fails(Reason::Utf16LeText)
            .calls(then_closed(LOCKED_OPEN)),
        // The whole file, which the zeros of UTF-32 LE's mark can no
        // longer follow.
        // A pipe's first bytes, as they come, a byte a read: held until
        // they show whether they make a mark, then read as text.
        Row("a_pipes_mark_that_comes_a_byte_a_read").kind_of(Kind::Fifo).file(std::string("\xFF\xFE\0\0a\0\0\0", 8))
            .fails(Reason::Utf32LeText),
        Row("a_pipes_text_that_begins_as_a_mark").kind_of(Kind::Fifo).file("\xFF\xFE\0a\r\n").fails(Reason::Utf16LeText),
        Row("a_pipes_text_that_only_begins_a_mark").kind_of(Kind::Fifo).file("\xEF\xBB\r\n").reads("\xEF\xBB\r\n"),
        Row("a_pipes_short_text").kind_of(Kind::Fifo).file("\xFE").reads("\xFE"),
        // A failed read while the first bytes are held is the first read's
        // failure, after the bytes held; an interruption breaks off the open.
        Row("a_pipe_whose_read_fails_while_its_start_is_held").kind_of(Kind::Fifo).file("\xEF\xBB\r\n")
            .fail_read(2, EIO).read_fails("\xEF", Reason::System, EIO),
        Row("a_pipe_interrupted_before_its_first_bytes").kind_of(Kind::Fifo).file("").interrupted()
            .fails(Reason::Interrupted),
        Row("utf16_le_mark_alone").file("\xFF\xFE").fails(Reason::Utf16LeText).calls(then_closed(LOCKED_OPEN)),
        Row("utf32_le_mark_but_one_zero").file(std::string("\xFF\xFE\0", 3)).fails(Reason::Utf16LeText)
            .calls(then_closed(LOCKED_OPEN)),
    };
    return table;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

class ReaderFault : public ::testing::TestWithParam<Row> {};

TEST_P(ReaderFault, FailsWithTheSystemsReasonAndLeavesNothingHeld)
{
    const Row& row = GetParam();
    fake_os::reset();
    if (row.exists) {
        fake_os::File f;
        f.bytes = row.disk;
        f.kind = row.kind;
        f.stranger_link = row.link;
        f.held_by_other = row.other_lock;
        f.shared_by_other = row.other_reader;
        f.stated_size = row.stated_size;
        f.stated_for = row.stated_for;
        fake_os::files()[PATH] = f;
    }
    fake_os::set_plan(row.plan);
    fake_os::set_interruption(row.interruption);

    TextReader in;
    ASSERT_EQ(row.open_ok, in.open(PATH)) << "reason: " << reason_text(in.error());
    EXPECT_EQ(static_cast<int>(row.reason), static_cast<int>(in.error().reason)) << "reason: " << reason_text(in.error());
    EXPECT_EQ(row.code, in.error().code);
    if (!row.call_names.empty()) {
        EXPECT_EQ(joined(row.call_names), joined(fake_os::call_names()));
    }
    EXPECT_EQ(0, fake_os::locks_held()) << "the open left its lock held";
    for (const fake_os::Call& c : fake_os::calls()) {
        if (c.name == "pread") {
            EXPECT_TRUE(c.locked) << "the tail looked at without the lock";
        }
    }

    if (row.open_ok) {
        std::string text;
        char buffer[3];  // reads that end inside a line and inside the marks
        EXPECT_EQ(0, in.read(buffer, 0));  // a read of nothing, and no end
        for (long n; (n = in.read(buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(static_cast<int>(row.read_reason), static_cast<int>(in.error().reason)) << reason_text(in.error());
        EXPECT_EQ(row.read_code, in.error().code);
        EXPECT_EQ(row.text, text);
        EXPECT_TRUE(in.close());
    } else {
        char buffer[16];
        std::size_t made = fake_os::calls().size();
        EXPECT_EQ(0, in.read(buffer, sizeof buffer)) << "a reader that failed to open reads nothing";
        EXPECT_EQ(made, fake_os::calls().size()) << "a call after the open failed";
    }
    EXPECT_EQ(0, fake_os::open_descriptors()) << "a descriptor was left open";
    EXPECT_EQ(0, fake_os::bad_descriptor_calls()) << "a call on a descriptor that was not open";
    fake_os::reset();
}

INSTANTIATE_TEST_SUITE_P(Rows, ReaderFault, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
