// One commit of TextAppender to a file of the set, over the fake file calls
// of fake_os_file.h: every way a call beneath it can fail, and what the
// commit then leaves. Each row gives the file before, the faults, the
// bytes stored by one or several store() calls, and what must come of it:
// the result of open, store and close, the reason kept in error(), the
// file's bytes after and, where it matters, the calls made in order. Every
// row also checks the protocol: nothing is read, written or cut without
// the lock, the size is taken under it, nothing is written after a failed
// call, a regular file's lock is held to the close, which gives it back,
// and no descriptor stays open.
#include "fake_os_file.h"

#include "textfile/text_appender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fake_os::CallFault;
using fake_os::Kind;

// Key of the one file in the fake's map. The test puts the file there before the commit and reads
// its bytes back from there afterwards.
const char* const NAME = "a.txt";
const std::string BEFORE = "ab\r\ncd\r\n";  // two whole lines, 8 bytes
const std::string UNFINISHED = "ab\r\ncd";  // its last line lacks CR LF
// With UNFINISHED before it the file has 5006 bytes. The rows that use it count on two block reads
// of the tail after the read of the last byte, so a change to this length or to the block size
// changes which pread a fault hits.
const std::string MARKS(5000, '\x1A');      // more than one block of the tail

struct Row {
    explicit Row(const char* test_name) : name(test_name) {}

    // The file before: missing, or its bytes and what it is.
    Row& missing() { exists = false; return *this; }
    Row& file(const std::string& bytes) { before = bytes; return *this; }
    Row& kind_of(Kind k) { kind = k; return *this; }
    Row& read_only() { write_bits = false; return *this; }
    Row& stranger_link() { link = true; return *this; }
    Row& strangers(bool in_shared_folder) { theirs = true; shared = in_shared_folder; return *this; }
    Row& locked_by_other() { other_lock = true; return *this; }
    Row& read_by_other() { other_reader = true; return *this; }
    Row& interrupted(bool may_interrupt) { interruption = 2; interruptible = may_interrupt; return *this; }

    // The faults.
    Row& room(std::int64_t bytes, int code = ENOSPC) { plan.write_room = bytes; plan.write_code = code; return *this; }
    Row& short_write(int call, std::size_t bytes) { plan.short_write = call; plan.short_write_bytes = bytes; return *this; }
    Row& fail_open(int code) { plan.open_append = CallFault{1, 1, code}; return *this; }
    Row& fail_fstat(int call) { plan.fstat = CallFault{call, 1, EIO}; return *this; }
    Row& fail_pread(int call) { plan.pread = CallFault{call, 1, EIO}; return *this; }
    Row& short_pread(int call, long bytes) { plan.pread = CallFault{call, 1, 0}; plan.pread_short_bytes = bytes; return *this; }
    Row& fail_ftruncate(int call, int code = EIO) { plan.ftruncate = CallFault{call, 1, code}; return *this; }
    Row& fail_judge(int code) { plan.judge_strangers = CallFault{1, 1, code}; return *this; }
    Row& fail_flock() { plan.flock = CallFault{1, 1, EIO}; return *this; }
    Row& fail_close() { plan.close = CallFault{1, 1, EIO}; return *this; }
    // Another program's writes, one finished at each look again at the end.
    Row& others_write(std::vector<std::string> writes, bool go_on = false, long long await_ms = 1)
    {
        plan.other_writes = std::move(writes);
        plan.others_go_on = go_on;
        plan.await_ms = await_ms;
        return *this;
    }

    // What the commit stores, one store() a piece.
    Row& stores(std::vector<std::string> pieces) { data = std::move(pieces); return *this; }

    // What must come of it. By default everything succeeds.
    Row& open_fails(Reason r, int c = 0) { open_ok = false; reason = r; code = c; return *this; }
    // The index counts store() calls from 0, not writes. close_ok stays true here: the commit is
    // over once a store has failed, and the test expects a later close() to return true.
    Row& store_fails(int index, Reason r, int c = 0) { failing_store = index; reason = r; code = c; return *this; }
    Row& close_fails(Reason r, int c = 0) { close_ok = false; reason = r; code = c; return *this; }
    // Sets stated as well, so that a row whose author forgot the result is told apart from one
    // that expects an empty file.
    Row& after(const std::string& bytes) { result = bytes; stated = true; return *this; }
    // Takes the bytes given so far, or BEFORE if file() was not called earlier in the chain.
    Row& untouched() { return after(before); }
    // Lists the complete sequence, from the open to the close, since the test compares it whole.
    Row& calls(std::vector<std::string> names) { call_names = std::move(names); return *this; }
    // The commit ends without close(): by abandon(), or by the destructor.
    Row& abandoned(bool cut, Reason r = Reason::None, int c = 0)
    {
        // The argument cut is what abandon() must return: true also when there was nothing to cut,
        // as in the row that keeps whole lines.
        end = End::Abandon;
        abandon_ok = cut;
        reason = r;
        code = c;
        return *this;
    }
    // Neither close() nor abandon() is called, so the end of the test's inner scope has to finish
    // the commit.
    Row& destroyed() { end = End::Destroy; return *this; }
    // The cut back after a failed store failed too, with this code.
    Row& not_cut_back(int c) { cut_code = c; return *this; }

    std::string name;
    bool exists = true;
    std::string before = BEFORE;
    Kind kind = Kind::Regular;
    bool write_bits = true;
    bool link = false;
    bool theirs = false;  // another user's file
    bool shared = false;  // in a shared folder
    bool other_lock = false;
    bool other_reader = false;  // another run takes its size under a shared lock
    int interruption = 0;
    bool interruptible = false;
    // Handed to the fake as a whole. A row that sets no fault leaves it at its defaults, with
    // which the commits of the first group succeed.
    fake_os::FaultPlan plan;
    // One whole line of 4 bytes, which a row without stores() appends. The small numbers given to
    // room() in such rows count into this line.
    std::vector<std::string> data = {"ef\r\n"};

    bool open_ok = true;
    int failing_store = -1;  // the index of the store() that fails; -1: none
    bool close_ok = true;
    Reason reason = Reason::None;
    int code = 0;
    // Kept apart from code, because a failed cut back must not replace the reason of the write
    // that failed first.
    int cut_code = 0;
    std::string result;
    bool stated = false;
    std::vector<std::string> call_names;  // empty: not checked
    enum class End { Close, Abandon, Destroy } end = End::Close;
    bool abandon_ok = true;
};

// The row's name, not its bytes, when a row fails.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// The calls of a commit to a regular file that ends in LF, up to its writes.
std::vector<std::string> locked_start(std::vector<std::string> then)
{
    std::vector<std::string> names = {"open_append", "flock", "fstat", "pread"};
    names.insert(names.end(), then.begin(), then.end());
    return names;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        // Commits that succeed, as the ground the failures stand on.
        Row("appends_whole_lines").stores({"ef\r\ngh\r\n"}).after(BEFORE + "ef\r\ngh\r\n")
            .calls(locked_start({"write", "close"})),
        Row("creates_a_missing_file").missing().after("ef\r\n")
            .calls({"open_append", "flock", "fstat", "write", "close"}),
        Row("separates_an_unfinished_last_line").file(UNFINISHED).stores({"ef\r\n", "gh\r\n"})
            .after(UNFINISHED + "\r\nef\r\ngh\r\n"),
        Row("cuts_trailing_end_marks").file(BEFORE + "\x1A\x1A").after(BEFORE + "ef\r\n")
            .calls(locked_start({"pread", "ftruncate", "write", "close"})),
        Row("cuts_a_file_of_end_marks_only").file("\x1A\x1A\x1A").after("ef\r\n"),
        Row("cuts_end_marks_of_more_than_a_block").file(UNFINISHED + MARKS).after(UNFINISHED + "\r\nef\r\n")
            .calls(locked_start({"pread", "pread", "ftruncate", "write", "write", "close"})),
        Row("writes_a_long_line_in_pieces").stores({"lo", "ng", "\r\n"}).after(BEFORE + "long\r\n"),
        Row("interruption_does_not_stop_a_free_lock").interrupted(true).after(BEFORE + "ef\r\n"),
        Row("character_device_written_without_lock").kind_of(Kind::CharDevice).file("").after("")
            .calls({"open_append", "flock", "fstat", "unlock", "write", "close"}),
        // A device has no end to cut back to: a commit left in a line is
        // left as it is, and that is no failure.
        Row("character_device_abandoned_in_a_line").kind_of(Kind::CharDevice).file("").stores({"ef\r\n", "gh"})
            .abandoned(true).after("").calls({"open_append", "flock", "fstat", "unlock", "write", "write", "close"}),
        Row("character_device_write_fails").kind_of(Kind::CharDevice).file("").room(0)
            .store_fails(0, Reason::System, ENOSPC).after("")
            .calls({"open_append", "flock", "fstat", "unlock", "write", "close"}),
        Row("character_device_that_takes_no_lock").kind_of(Kind::CharDevice).file("").fail_flock().after("")
            .calls({"open_append", "flock", "fstat", "write", "close"}),
        Row("busy_character_device_written_without_waiting").kind_of(Kind::CharDevice).file("").locked_by_other()
            .after("").calls({"open_append", "flock", "fstat", "write", "close"}),

        // A batch of lines in one store(): a short write, then the failure.
        Row("short_write_then_no_space").stores({"ef\r\ngh\r\nijk\r\n"}).short_write(1, 6)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE + "ef\r\n")
            .calls(locked_start({"write", "write", "ftruncate", "close"})),
        Row("short_write_in_the_second_store").stores({"ef\r\n", "gh\r\nijk\r\n"}).short_write(2, 3)
            .store_fails(1, Reason::System, ENOSPC).after(BEFORE + "ef\r\n"),
        Row("room_ends_inside_the_third_line").stores({"ef\r\ngh\r\nijk\r\n"}).room(10)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE + "ef\r\ngh\r\n"),
        Row("room_ends_at_a_line_end").stores({"ef\r\ngh\r\nijk\r\n"}).room(8)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE + "ef\r\ngh\r\n")
            .calls(locked_start({"write", "write", "close"})),
        Row("room_ends_between_cr_and_lf").stores({"ef\r\ngh\r\nijk\r\n"}).room(7)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE + "ef\r\n"),
        Row("room_ends_after_the_first_cr").stores({"ef\r\ngh\r\n"}).room(3)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE),
        Row("first_byte_refused").stores({"ef\r\ngh\r\n"}).room(0)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE)
            .calls(locked_start({"write", "close"})),
        Row("file_too_large").stores({"ef\r\ngh\r\n"}).room(5, EFBIG)
            .store_fails(0, Reason::System, EFBIG).after(BEFORE + "ef\r\n"),
        Row("write_stores_nothing_without_error").stores({"ef\r\ngh\r\n"}).room(4, 0)
            .store_fails(0, Reason::NothingWritten).after(BEFORE + "ef\r\n"),
        Row("first_write_stores_nothing_without_error").room(0, 0)
            .store_fails(0, Reason::NothingWritten).after(BEFORE),

        // Several store() calls: only this commit's unfinished line goes.
        Row("third_store_fails_inside").stores({"ef\r\n", "gh\r\n", "ijk\r\n"}).room(10)
            .store_fails(2, Reason::System, ENOSPC).after(BEFORE + "ef\r\ngh\r\n"),
        Row("second_store_fails_at_its_first_byte").stores({"ef\r\n", "gh\r\n"}).room(4)
            .store_fails(1, Reason::System, ENOSPC).after(BEFORE + "ef\r\n")
            .calls(locked_start({"write", "write", "close"})),
        Row("long_line_fails_in_its_second_piece").stores({"long", "line", "\r\n"}).room(6)
            .store_fails(1, Reason::System, ENOSPC).after(BEFORE),
        Row("long_line_fails_at_its_cr").stores({"long", "line", "\r\n"}).room(8)
            .store_fails(2, Reason::System, ENOSPC).after(BEFORE),
        Row("long_line_fails_between_cr_and_lf").stores({"long", "line", "\r\n"}).room(9)
            .store_fails(2, Reason::System, ENOSPC).after(BEFORE),
        // A piece that begins with the LF of the line before: that line is
        // whole once the LF is in.
        Row("piece_begins_with_the_lf_that_ends_a_line").stores({"ef\r", "\ngh\r\n"}).room(5)
            .store_fails(1, Reason::System, ENOSPC).after(BEFORE + "ef\r\n"),
        Row("piece_ends_a_line_and_fails_in_the_next").stores({"lo", "ng\r\nef", "\r\n"}).room(7)
            .store_fails(1, Reason::System, ENOSPC).after(BEFORE + "long\r\n"),

        // The CR LF put after an unfinished last line is no line of its own.
        Row("separator_refused_at_its_first_byte").file(UNFINISHED).room(0)
            .store_fails(0, Reason::System, ENOSPC).after(UNFINISHED),
        Row("separator_cut_after_its_cr").file(UNFINISHED).room(1)
            .store_fails(0, Reason::System, ENOSPC).after(UNFINISHED),
        Row("line_refused_after_the_separator").file(UNFINISHED).room(2)
            .store_fails(0, Reason::System, ENOSPC).after(UNFINISHED),
        Row("line_cut_after_the_separator").file(UNFINISHED).room(4)
            .store_fails(0, Reason::System, ENOSPC).after(UNFINISHED),
        Row("separator_stores_nothing_without_error").file(UNFINISHED).room(1, 0)
            .store_fails(0, Reason::NothingWritten).after(UNFINISHED),
        Row("separator_stays_with_a_whole_line").file(UNFINISHED).stores({"ef\r\n", "gh\r\n"}).room(6)
            .store_fails(1, Reason::System, ENOSPC).after(UNFINISHED + "\r\nef\r\n"),

        // Another program that takes no lock is half-way through its line
        // "cd\r\n" when the end is first looked at: the end is looked at
        // again until it ends a line or stands still, for longer than a
        // few looks, and a failed write cuts back to the end last seen.
        Row("end_that_moves_then_ends_a_line").file("ab\r\nc").others_write({"d\r\n"}).after(BEFORE + "ef\r\n")
            .calls(locked_start({"await", "fstat", "pread", "write", "close"})),
        Row("end_that_moves_then_stands_still").file("ab\r\nc").others_write({"d", ""})
            .after(UNFINISHED + "\r\nef\r\n")
            .calls(locked_start({"await", "fstat", "pread", "clock", "await", "fstat", "pread", "write", "write",
                                 "close"})),
        Row("end_that_moves_for_many_looks_then_ends_a_line").file("ab\r\nc")
            .others_write({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "d\r\n"})
            .after("ab\r\nc123456789101112d\r\nef\r\n"),
        Row("end_still_moving_when_the_time_is_up_gets_no_line_end").file("ab\r\nc").others_write({"d"}, true, 1000)
            .after("ab\r\ncddef\r\n")
            .calls(locked_start({"await", "fstat", "pread", "clock", "await", "fstat", "pread", "clock", "write",
                                 "close"})),
        // 0.2 s from the first move: a look every 0.1 s gives three.
        Row("end_still_moving_is_looked_at_for_0_2_s").file("ab\r\nc").others_write({"d"}, true, 100)
            .after("ab\r\ncdddef\r\n")
            .calls(locked_start({"await", "fstat", "pread", "clock", "await", "fstat", "pread", "clock", "await",
                                 "fstat", "pread", "clock", "write", "close"})),
        Row("end_that_moves_to_an_end_mark").file("ab\r\nc").others_write({"d\r\n\x1A"}).after(BEFORE + "ef\r\n")
            .calls(locked_start({"await", "fstat", "pread", "pread", "ftruncate", "write", "close"})),
        Row("failed_write_keeps_the_line_the_end_moved_to").file("ab\r\nc").others_write({"d\r\n"}).room(3)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE),
        Row("failed_separator_keeps_what_the_end_moved_to").file("ab\r\nc").others_write({"d", ""}).room(1)
            .store_fails(0, Reason::System, ENOSPC).after(UNFINISHED),
        Row("failed_write_after_the_time_is_up").file("ab\r\nc").others_write({"d"}, true, 1000).room(2)
            .store_fails(0, Reason::System, ENOSPC).after("ab\r\ncdd"),
        Row("fstat_fails_looking_again").file("ab\r\nc").others_write({"d"}).fail_fstat(3)
            .open_fails(Reason::System, EIO).after(UNFINISHED),
        Row("end_cut_short_looking_again").file("ab\r\nc").others_write({"d"}).short_pread(2, 0)
            .open_fails(Reason::SetFileCutShort).after(UNFINISHED),

        // End marks cut under the lock stay cut when the write fails.
        Row("marks_cut_then_first_byte_refused").file(BEFORE + "\x1A\x1A").room(0)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE),
        Row("marks_cut_then_line_cut").file(BEFORE + "\x1A").room(3)
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE),
        Row("marks_after_an_unfinished_line_then_separator_only").file(UNFINISHED + "\x1A").room(2)
            .store_fails(0, Reason::System, ENOSPC).after(UNFINISHED),

        // The cut-back fails: the write's reason is the one kept, and the
        // cut's code beside it.
        Row("cut_back_fails").stores({"ef\r\ngh\r\n"}).room(6).fail_ftruncate(1)
            .store_fails(0, Reason::System, ENOSPC).not_cut_back(EIO).after(BEFORE + "ef\r\ngh")
            .calls(locked_start({"write", "write", "ftruncate", "close"})),
        Row("cut_back_fails_with_its_own_code").stores({"ef\r\ngh\r\n"}).room(6).fail_ftruncate(1, EPERM)
            .store_fails(0, Reason::System, ENOSPC).not_cut_back(EPERM).after(BEFORE + "ef\r\ngh"),
        Row("cut_back_fails_after_marks_were_cut").file(BEFORE + "\x1A").room(3).fail_ftruncate(2)
            .store_fails(0, Reason::System, ENOSPC).not_cut_back(EIO).after(BEFORE + "ef\r"),
        Row("close_fails_after_a_failed_store").room(2).fail_close()
            .store_fails(0, Reason::System, ENOSPC).after(BEFORE),

        // Open fails: the file as it was, unlocked and closed.
        Row("open_fails").fail_open(EACCES).open_fails(Reason::System, EACCES).untouched()
            .calls({"open_append"}),
        Row("fstat_fails_before_the_wait").locked_by_other().fail_fstat(1).open_fails(Reason::System, EIO)
            .untouched().calls({"open_append", "flock", "fstat", "close"}),
        Row("fstat_fails_under_the_lock").fail_fstat(1).open_fails(Reason::System, EIO).untouched()
            .calls({"open_append", "flock", "fstat", "close"}),
        Row("flock_fails").fail_flock().open_fails(Reason::System, EIO).untouched()
            .calls({"open_append", "flock", "fstat", "close"}),
        Row("lock_times_out").locked_by_other().open_fails(Reason::Locked).untouched()
            .calls({"open_append", "flock", "fstat", "flock", "close"}),
        Row("lock_wait_interrupted").locked_by_other().interrupted(true).open_fails(Reason::Interrupted).untouched(),
        // A run that splits this file takes its size under a shared lock:
        // no commit may write while it does.
        Row("lock_of_a_reader_is_waited_for").read_by_other().open_fails(Reason::Locked).untouched()
            .calls({"open_append", "flock", "fstat", "flock", "close"}),
        Row("lock_wait_not_interruptible").locked_by_other().interrupted(false).open_fails(Reason::Locked).untouched(),
        Row("last_byte_read_fails").fail_pread(1).open_fails(Reason::System, EIO).untouched()
            .calls({"open_append", "flock", "fstat", "pread", "close"}),
        Row("last_byte_read_short").short_pread(1, 0).open_fails(Reason::SetFileCutShort).untouched(),
        Row("tail_read_fails").file(BEFORE + "\x1A").fail_pread(2).open_fails(Reason::System, EIO).untouched(),
        Row("tail_read_short").file(BEFORE + "\x1A\x1A").short_pread(2, 1).open_fails(Reason::SetFileCutShort).untouched(),
        Row("second_tail_block_read_fails").file(UNFINISHED + MARKS).fail_pread(3)
            .open_fails(Reason::System, EIO).untouched(),
        Row("cutting_end_marks_fails").file(BEFORE + "\x1A\x1A").fail_ftruncate(1)
            .open_fails(Reason::System, EIO).untouched()
            .calls({"open_append", "flock", "fstat", "pread", "pread", "ftruncate", "close"}),

        // The close fails after every byte was stored.
        Row("close_fails").fail_close().close_fails(Reason::System, EIO).after(BEFORE + "ef\r\n")
            .calls(locked_start({"write", "close"})),

        // Ended without close(): the unfinished line goes, whole lines stay.
        Row("abandon_cuts_the_unfinished_line").stores({"ef\r\n", "gh"}).abandoned(true).after(BEFORE + "ef\r\n")
            .calls(locked_start({"write", "write", "ftruncate", "close"})),
        Row("abandon_keeps_whole_lines").stores({"ef\r\n"}).abandoned(true).after(BEFORE + "ef\r\n")
            .calls(locked_start({"write", "close"})),
        Row("abandon_takes_the_separator_back").file(UNFINISHED).stores({"long", "li"}).abandoned(true)
            .after(UNFINISHED),
        Row("abandon_cut_fails").stores({"ef\r\n", "gh"}).fail_ftruncate(1).abandoned(false, Reason::System, EIO)
            .after(BEFORE + "ef\r\ngh"),
        Row("destructor_cuts_the_unfinished_line").stores({"ef\r\n", "gh\r"}).destroyed().after(BEFORE + "ef\r\n"),
        Row("destructor_keeps_a_finished_commit").stores({"ef\r\n"}).destroyed().after(BEFORE + "ef\r\n"),

        // Refused before any write, by the one look under the lock; and
        // at once, before any wait, when the lock is held.
        Row("read_only_file").read_only().open_fails(Reason::ReadOnly).untouched()
            .calls({"open_append", "flock", "fstat", "close"}),
        Row("read_only_unfinished_file").file(UNFINISHED).read_only().open_fails(Reason::ReadOnly).untouched()
            .calls({"open_append", "flock", "fstat", "close"}),
        Row("named_pipe").kind_of(Kind::Fifo).file("").open_fails(Reason::NamedPipe).untouched()
            .calls({"open_append", "flock", "fstat", "close"}),
        Row("block_device").kind_of(Kind::BlockDevice).file("").open_fails(Reason::BlockDevice).untouched()
            .calls({"open_append", "flock", "fstat", "close"}),
        Row("directory").kind_of(Kind::Directory).file("").open_fails(Reason::Directory).untouched()
            .calls({"open_append", "flock", "fstat", "close"}),
        Row("busy_read_only_file").read_only().locked_by_other().open_fails(Reason::ReadOnly).untouched()
            .calls({"open_append", "flock", "fstat", "close"}),
        Row("busy_named_pipe").kind_of(Kind::Fifo).file("").locked_by_other().open_fails(Reason::NamedPipe)
            .untouched().calls({"open_append", "flock", "fstat", "close"}),
        Row("read_only_device_that_takes_no_lock").kind_of(Kind::CharDevice).file("").read_only().fail_flock()
            .open_fails(Reason::ReadOnly).untouched().calls({"open_append", "flock", "fstat", "close"}),
        Row("stranger_link_in_a_shared_folder").stranger_link().open_fails(Reason::SharedFolderLink).untouched()
            .calls({"open_append"}),
        // Refused before anything else is looked at, whatever it is.
        Row("strangers_file_in_a_shared_folder").strangers(true).open_fails(Reason::SharedFolderFile)
            .untouched().calls({"open_append", "flock", "fstat", "judge_strangers", "close"}),
        Row("strangers_fifo_in_a_shared_folder").kind_of(Kind::Fifo).file("").strangers(true)
            .open_fails(Reason::SharedFolderFile).untouched().calls({"open_append", "flock", "fstat", "judge_strangers", "close"}),
        // The folder of a stranger's file that cannot be looked at: the
        // system's reason, not a refusal the look never made.
        Row("strangers_file_whose_folder_cannot_be_looked_at").strangers(true).fail_judge(EACCES)
            .open_fails(Reason::System, EACCES).untouched()
            .calls({"open_append", "flock", "fstat", "judge_strangers", "close"}),
        Row("strangers_file_elsewhere_is_written").strangers(false).stores({"ef\r\n"}).after(BEFORE + "ef\r\n")
            .calls({"open_append", "flock", "fstat", "judge_strangers", "pread", "write", "close"}),
        Row("strangers_read_only_file_in_a_shared_folder").read_only().strangers(true)
            .open_fails(Reason::SharedFolderFile).untouched().calls({"open_append", "flock", "fstat", "judge_strangers", "close"}),
    };
    return table;
}

// Spells control and high bytes as escapes, so a failed comparison prints where the CR, LF or end
// marks differ instead of sending them raw to the terminal.
std::string shown(const std::string& bytes)
{
    std::string s;
    // Unsigned, since a byte such as 0xFF in a signed char would turn negative and print as
    // FFFFFFFF instead of FF.
    for (unsigned char c : bytes) {
        if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            // Four characters such as \x1A and the closing NUL fit with room to spare.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

// One string for a whole list, so that a failure shows both call sequences side by side.
std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

// What must hold of every commit, whatever failed in it.
void check_protocol(const Row& row)
{
    const std::vector<fake_os::Call>& calls = fake_os::calls();
    EXPECT_EQ(0, fake_os::bad_descriptor_calls()) << "a call on a descriptor that was not open";
    EXPECT_EQ(0, fake_os::open_descriptors()) << "a descriptor was left open";
    EXPECT_EQ(0, fake_os::locks_held()) << "a lock was left held";

    bool sized_under_lock = false;
    bool failed = false;
    bool locked = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const fake_os::Call& c = calls[i];
        bool touches = c.name == "pread" || c.name == "write" || c.name == "ftruncate";
        if (row.kind == Kind::Regular && touches) {
            EXPECT_TRUE(c.locked) << c.name << " without the lock, call " << i;
            EXPECT_TRUE(sized_under_lock) << c.name << " before the size was taken under the lock, call " << i;
        }
        if (c.name == "fstat" && c.locked && c.ok)
            sized_under_lock = true;
        if (c.name == "write") {
            EXPECT_FALSE(failed) << "a write after a failed call, call " << i;
        }
        // A device is written without the lock when it takes none, or
        // when another program holds it.
        if (!c.ok && !(c.name == "flock" && row.kind != Kind::Regular))
            failed = true;
        // The lock is tried first; a wait for it comes only after a try
        // that found it held and a look at what the file is.
        if (c.name == "flock" && c.wait_ms != 0) {
            EXPECT_TRUE(i >= 2 && calls[i - 2].name == "flock" && !calls[i - 2].ok && calls[i - 2].wait_ms == 0 &&
                        calls[i - 1].name == "fstat")
                << "a wait for the lock not after a refused try and a look, call " << i;
        }
        if (c.name == "flock" && i >= 2 && calls[i - 2].name == "flock") {
            EXPECT_EQ(LOCK_WAIT_MS, c.wait_ms) << "the lock held by another is not waited for, call " << i;
        }
        if (c.name == "flock" && c.ok)
            locked = true;
        if (c.name == "close") {
            EXPECT_EQ(calls.size() - 1, i) << "a call after the close";
            // Where the close gives the lock back, a regular file's is held
            // to it; elsewhere it is given back just before.
            if (row.kind == Kind::Regular) {
                EXPECT_EQ(CLOSE_ENDS_LOCK && locked, c.locked) << "the lock at the close";
            }
        }
        if (c.name == "unlock" && row.kind == Kind::Regular) {
            EXPECT_FALSE(CLOSE_ENDS_LOCK) << "an unlock that the close makes, call " << i;
            EXPECT_EQ(calls.size() - 2, i) << "the unlock is not just before the close";
        }
    }
    if (locked && !CLOSE_ENDS_LOCK && row.kind == Kind::Regular) {
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ("unlock", calls[calls.size() - 2].name) << "the lock is given back just before the close";
    }
    bool opened = std::any_of(calls.begin(), calls.end(),
                              [](const fake_os::Call& c) { return c.name == "open_append" && c.ok; });
    if (opened) {
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ("close", calls.back().name) << "an open file was never closed";
    }
}

// Needs no members: the state lives in the fake, which the test resets itself.
class CommitFault : public ::testing::TestWithParam<Row> {};

TEST_P(CommitFault, LeavesTheFileAtWholeLines)
{
    const Row& row = GetParam();
    ASSERT_TRUE(row.stated) << "the row states no file after";
    fake_os::reset();
    if (row.exists) {
        fake_os::File f;
        f.bytes = row.before;
        f.kind = row.kind;
        f.write_bits = row.write_bits;
        f.stranger_link = row.link;
        f.strangers = row.theirs;
        f.shared_folder = row.shared;
        f.held_by_other = row.other_lock;
        f.shared_by_other = row.other_reader;
        fake_os::files()[NAME] = f;
    }
    fake_os::set_plan(row.plan);
    fake_os::set_interruption(row.interruption);

    {
        TextAppender out;
        bool opened = out.open(NAME, row.interruptible);
        EXPECT_EQ(row.open_ok, opened);
        EXPECT_EQ(opened, out.is_open());
        int failed_at = -1;
        for (std::size_t i = 0; opened && i < row.data.size(); ++i) {
            if (!out.store(row.data[i].data(), row.data[i].size())) {
                failed_at = static_cast<int>(i);
                break;
            }
        }
        EXPECT_EQ(row.failing_store, failed_at);
        if (!opened || failed_at >= 0) {
            // A failed commit is over: it stores nothing more.
            EXPECT_FALSE(out.is_open());
            std::size_t made = fake_os::calls().size();
            EXPECT_FALSE(out.store("zz\r\n", 4));
            EXPECT_EQ(made, fake_os::calls().size()) << "a call after the commit failed";
        }
        if (row.end == Row::End::Close) {
            EXPECT_EQ(row.close_ok, out.close());
        } else if (row.end == Row::End::Abandon) {
            EXPECT_EQ(row.abandon_ok, out.abandon());
        }
        EXPECT_EQ(row.end == Row::End::Destroy && opened && failed_at < 0, out.is_open());
        EXPECT_EQ(static_cast<int>(row.reason), static_cast<int>(out.error().reason))
            << "reason: " << reason_text(out.error());
        EXPECT_EQ(row.code, out.error().code);
        EXPECT_EQ(row.cut_code, out.error().cut_code);
    }

    ASSERT_EQ(1u, fake_os::files().count(NAME)) << "the file is gone";
    const std::string& after = fake_os::files()[NAME].bytes;
    EXPECT_EQ(shown(row.result), shown(after));
    if (!row.call_names.empty()) {
        // The rows give the calls where the close gives the lock back;
        // elsewhere the unlock just before the close, which the protocol
        // holds, is left out of the comparison.
        std::vector<std::string> made = fake_os::call_names();
        if (!CLOSE_ENDS_LOCK && made.size() >= 2 && made.back() == "close" && made[made.size() - 2] == "unlock")
            made.erase(made.end() - 2);
        EXPECT_EQ(joined(row.call_names), joined(made));
    }
    check_protocol(row);
    fake_os::reset();
}

// The generator makes a row's own name the end of the test's name, so one row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Rows, CommitFault, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace

namespace {

// One appender makes one commit after another, as a run does: each starts
// from its own file's end, whatever the one before found, stored or left.
TEST(CommitsInTurn, EachStartsFromItsOwnFilesEnd)
{
    struct Commit {
        const char* name;
        std::string before;
        std::vector<std::string> stores;
        bool abandoned;  // ended by abandon(), not close()
        std::string after;
    };
    const Commit commits[] = {
        // Its last line lacks CR LF, and nothing is stored: nothing is added.
        {"a.txt", UNFINISHED, {}, false, UNFINISHED},
        {"b.txt", BEFORE, {"ef\r\n"}, false, BEFORE + "ef\r\n"},
        // Part of a line, cut back; the next file's own end is cut to.
        {"c.txt", UNFINISHED, {"ef\r\n", "gh"}, true, UNFINISHED + "\r\nef\r\n"},
        {"d.txt", BEFORE + "\x1A", {"ij"}, true, BEFORE},
        {"e.txt", BEFORE, {"kl\r\n"}, false, BEFORE + "kl\r\n"},
    };
    fake_os::reset();
    for (const Commit& c : commits)
        fake_os::files()[c.name].bytes = c.before;
    TextAppender out;
    for (const Commit& c : commits) {
        ASSERT_TRUE(out.open(c.name, false)) << c.name << ": " << reason_text(out.error());
        for (const std::string& piece : c.stores)
            ASSERT_TRUE(out.store(piece.data(), piece.size())) << c.name;
        EXPECT_TRUE(c.abandoned ? out.abandon() : out.close()) << c.name;
    }
    for (const Commit& c : commits)
        EXPECT_EQ(shown(c.after), shown(fake_os::files()[c.name].bytes)) << c.name;
    EXPECT_EQ(0, fake_os::open_descriptors());
    EXPECT_EQ(0, fake_os::locks_held());
    fake_os::reset();
}

}  // namespace
