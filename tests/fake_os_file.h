// An in-memory stand-in for every call of textfile/os_file.h, linked with
// the text layer's objects in place of the platform's file: files by name,
// descriptors as small numbers into a table, the O_APPEND rule, kinds and
// write bits per file, advisory locks, and a plan of faults that makes a
// chosen call fail (or come back short) the way a system's would. Every
// call is recorded in order, so that a test can check the protocol of a
// commit as well as its outcome. No header of any operating system is
// needed: the error codes are those of <cerrno>.
#ifndef LEXICUT_TESTS_FAKE_OS_FILE_H
#define LEXICUT_TESTS_FAKE_OS_FILE_H

#include "textfile/os_file.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fake_os {

enum class Kind { Regular, Directory, Fifo, BlockDevice, CharDevice };

struct File {
    std::string bytes;           // a regular file's content, or what a FIFO
                                 // gives before it waits for more; writes
                                 // to a character device go nowhere
    Kind kind = Kind::Regular;
    bool write_bits = true;
    bool stranger_link = false;  // a stranger's link in a shared folder
    bool strangers = false;      // another user's file
    bool shared_folder = false;  // in a sticky folder that others may write to
    bool held_by_other = false;  // another program holds an exclusive lock
    bool shared_by_other = false;  // another program holds a shared lock
    // The size fstat says, where it is not that of bytes: a file of /sys
    // says 4096 whatever it holds. -1: the size of bytes.
    std::int64_t stated_size = -1;
    // The fstat calls that say stated_size, after which the file says the
    // size of bytes, as one written since; -1: every one.
    int stated_for = -1;
};

// Calls of one function that fail: the from-th (counted from 1) and the
// count-1 after it, every one from there when count is 0. from 0: none.
struct CallFault {
    int from = 0;
    int count = 1;
    int code = EIO;  // the system's code; for pread, 0 means short instead
    bool hits(int call) const { return from > 0 && call >= from && (count == 0 || call < from + count); }
};

struct FaultPlan {
    // Bytes that all writes together may store; -1: no limit. The write
    // that reaches it stores what fits, and every write after it fails with
    // write_code; with write_code 0 it stores nothing and reports no error.
    std::int64_t write_room = -1;
    int write_code = ENOSPC;
    // The short_write-th write (counted from 1) stores at most
    // short_write_bytes, and the room ends there.
    int short_write = 0;
    std::size_t short_write_bytes = 0;

    // The interrupt_at_write-th write (counted from 1) is followed by an
    // interruption (SIGINT), as if Ctrl-C came while it was made.
    int interrupt_at_write = 0;
    // An interruption (SIGINT) comes while the run waits: for a lock that
    // another program holds, or for more input from a pipe.
    bool interrupt_in_wait = false;

    CallFault open_append;  // fails with its code
    CallFault open_read;    // fails with its code
    CallFault fstat;
    CallFault judge_strangers;  // the look at a stranger's file's folder
    CallFault read;             // of any kind of file: fails with its code
    // The most bytes a read of a pipe gives: a byte a read, unless a test
    // says more.
    std::size_t pipe_chunk = 1;
    CallFault pread;        // code 0: stores pread_short_bytes and returns that
    long pread_short_bytes = 0;
    CallFault ftruncate;
    CallFault flock;        // LockResult::Failed with its code
    CallFault unlock;       // the lock stays held, until the close
    CallFault close;        // the descriptor is released all the same

    // Other programs that take no lock, writing while a commit looks at the
    // end of the file: the i-th os_await_writes (counted from 1) lets the
    // write in progress finish, other_writes[i-1] appended to the file, and
    // with others_go_on every await after the list appends its last entry
    // again. Each await moves the clock of os_clock_ms on by await_ms.
    std::vector<std::string> other_writes;
    bool others_go_on = false;
    long long await_ms = 1;

    // What os_set_up_process reports the system refused: the codes of its
    // ProcessSetup, 0 where the setting holds.
    ProcessSetup setup;
};

// One call made through os_file.h.
struct Call {
    std::string name;     // open_append, open_read, fstat, judge_strangers, flock, unlock,
                          // pread, read, write, ftruncate, close, await,
                          // clock, set_up_process
    int fd = -1;
    bool locked = false;  // the descriptor held a lock of its own when called
    bool ok = true;       // false: the call failed, stored nothing, or did
                          // not get its lock
    long result = 0;      // what it returned: a count or a descriptor, 1 or
                          // 0 for a bool, the LockResult as a number
    std::string detail;   // of an open: the name it was given; of flock:
                          // shared or exclusive; of ftruncate: the size
    int wait_ms = -1;     // flock: the wait asked for, 0 for a try
};

// Clears everything: files, descriptors, plan, log, the interruption, the
// last error.
void reset();
// The files by name; a test puts them here and reads them back.
std::map<std::string, File>& files();
void set_plan(const FaultPlan& plan);
// The interruption os_interruption reports: 0 for none.
void set_interruption(int signo);

const std::vector<Call>& calls();
std::vector<std::string> call_names();
// Descriptors still open, and locks still held by one of them.
int open_descriptors();
int locks_held();
// Calls made with a descriptor that was never open or had been closed.
int bad_descriptor_calls();

}  // namespace fake_os

#endif
