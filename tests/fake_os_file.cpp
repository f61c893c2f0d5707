// The calls of os_file.h over files in memory. Each call is looked up in the
// plan first: a call that the plan makes fail does nothing but fail, as a
// system call that fails changes nothing. Descriptors are never handed out
// twice, so a call on one that was closed shows as a bad call, not as a
// call on some later file.
#include "fake_os_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake_os {
namespace {

// 0, 1 and 2 are the standard streams in a real process. The entry at index i of the table has the
// number i + 3.
constexpr int FIRST_FD = 3;

// What one open call gave out. The entry stays in the table after the close with open false, which
// is how a late call on it is recognised.
struct Descriptor {
    std::string name;
    bool open = false;
    bool writable = false;
    bool locked = false;
    // Has a meaning only while locked is true.
    LockMode mode = LockMode::Shared;
    std::int64_t position = 0;  // of os_read; writes go to the end
};

struct Counts {
    int open_append = 0;
    int open_read = 0;
    int read = 0;
    int fstat = 0;
    int pread = 0;
    int write = 0;
    int ftruncate = 0;
    int flock = 0;
    int unlock = 0;
    int close = 0;
    int await = 0;
    int judge_strangers = 0;
};

struct State {
    std::map<std::string, File> files;
    std::vector<Descriptor> table;
    FaultPlan plan;
    Counts counts;
    std::int64_t written = 0;     // bytes stored by all writes
    std::int64_t room_end = -1;   // where the room of the writes ends; -1: none
    std::vector<Call> calls;
    int bad_calls = 0;
    int interruption = 0;
    long long clock_ms = 0;
    int lock_wait_ms = 0;         // of the os_lock being made
};

// The one state behind all calls, made at first use.
State& state()
{
    static State s;
    return s;
}

// The open descriptor fd, or nullptr (a bad call, EBADF).
Descriptor* descriptor(int fd)
{
    State& s = state();
    // For a number below 3 this wraps to a huge index, which does no harm because the test below
    // looks at fd first.
    std::size_t i = static_cast<std::size_t>(fd - FIRST_FD);
    if (fd < FIRST_FD || i >= s.table.size() || !s.table[i].open) {
        ++s.bad_calls;
        os_keep_error(EBADF);
        return nullptr;
    }
    // Points into the vector, so it holds just until the next open adds an entry.
    return &s.table[i];
}

File& file_of(const Descriptor& d)
{
    return state().files[d.name];
}

template <class T>
T record(const char* name, int fd, T result, bool ok = true)
{
    State& s = state();
    std::size_t i = static_cast<std::size_t>(fd - FIRST_FD);
    bool locked = fd >= FIRST_FD && i < s.table.size() && s.table[i].locked;
    s.calls.push_back(Call{name, fd, locked, ok, static_cast<long>(result), ""});
    if (std::strcmp(name, "flock") == 0)
        s.calls.back().wait_ms = s.lock_wait_ms;
    return result;
}

// A failure with the system's code.
template <class T>
T fail(const char* name, int fd, int code, T result)
{
    os_keep_error(code);
    return record(name, fd, result, false);
}

// Appends and does not reuse closed entries, so numbers grow by one until the next reset().
int new_descriptor(const std::string& name, bool writable)
{
    State& s = state();
    Descriptor d;
    d.name = name;
    d.open = true;
    d.writable = writable;
    s.table.push_back(d);
    return FIRST_FD + static_cast<int>(s.table.size() - 1);
}

// Whether another descriptor's lock, or another program's, stands in the
// way of a lock of this mode.
bool lock_conflicts(const Descriptor& d, LockMode mode)
{
    const State& s = state();
    const File& f = s.files.at(d.name);
    if (f.held_by_other || (f.shared_by_other && mode == LockMode::Exclusive))
        return true;
    for (const Descriptor& other : s.table)
        if (&other != &d && other.open && other.locked && other.name == d.name &&
            (mode == LockMode::Exclusive || other.mode == LockMode::Exclusive))
            return true;
    return false;
}

}  // namespace

// Empties the table too, so numbers start at 3 again. A handle still open across a reset would
// then name nothing, or a later file; let it close first.
void reset()
{
    state() = State();
    os_forget_error();
}

std::map<std::string, File>& files()
{
    return state().files;
}

// Takes the room as an end on the scale of written, so it is meant for a fresh state: bytes
// already written would use up part of the room. Call counts are not restarted either.
void set_plan(const FaultPlan& plan)
{
    State& s = state();
    s.plan = plan;
    s.room_end = plan.write_room;
}

void set_interruption(int signo)
{
    state().interruption = signo;
}

// The live list, which further calls extend and reset() empties.
const std::vector<Call>& calls()
{
    return state().calls;
}

std::vector<std::string> call_names()
{
    std::vector<std::string> names;
    for (const Call& c : state().calls)
        names.push_back(c.name);
    return names;
}

int open_descriptors()
{
    const std::vector<Descriptor>& t = state().table;
    return static_cast<int>(std::count_if(t.begin(), t.end(), [](const Descriptor& d) { return d.open; }));
}

int locks_held()
{
    const std::vector<Descriptor>& t = state().table;
    return static_cast<int>(std::count_if(t.begin(), t.end(), [](const Descriptor& d) { return d.open && d.locked; }));
}

int bad_descriptor_calls()
{
    return state().bad_calls;
}

}  // namespace fake_os

using namespace fake_os;

bool os_close_descriptor(int fd)
{
    State& s = state();
    Descriptor* d = descriptor(fd);
    if (d == nullptr)
        return record("close", fd, false, false);
    // Recorded while the descriptor still holds what it held.
    record("close", fd, true);
    // The descriptor is given up before the plan is asked, so a close that fails still closes, as
    // on Linux, and must not be repeated.
    d->open = false;
    d->locked = false;
    // The call is already in the list as a success, so a planned failure corrects that last record
    // instead of adding another.
    if (s.plan.close.hits(++s.counts.close)) {
        os_keep_error(s.plan.close.code);
        s.calls.back().ok = false;
        s.calls.back().result = 0;
        return false;
    }
    return true;
}

const char* os_error_text(int code)
{
    return std::strerror(code);
}

namespace {

// An open's call, as recorded, with the name it was given.
FileHandle named(const char* path, FileHandle file)
{
    state().calls.back().detail = path;
    return file;
}

}  // namespace

void os_print(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

FileHandle os_open_read(const char* path, OpenRefusal* refusal)
{
    if (refusal != nullptr)
        *refusal = OpenRefusal::None;
    State& s = state();
    *refusal = OpenRefusal::None;
    if (s.plan.open_read.hits(++s.counts.open_read))
        return named(path, FileHandle(fail("open_read", -1, s.plan.open_read.code, -1)));
    if (s.files.count(path) == 0)
        return named(path, FileHandle(fail("open_read", -1, ENOENT, -1)));
    if (s.files[path].stranger_link) {
        *refusal = OpenRefusal::SharedFolderLink;
        return named(path, FileHandle(record("open_read", -1, -1, false)));
    }
    return named(path, FileHandle(record("open_read", -1, new_descriptor(path, false))));
}

FileHandle os_open_append(const char* name, OpenRefusal* refusal, bool)
{
    State& s = state();
    *refusal = OpenRefusal::None;
    if (s.plan.open_append.hits(++s.counts.open_append))
        return named(name, FileHandle(fail("open_append", -1, s.plan.open_append.code, -1)));
    auto found = s.files.find(name);
    if (found != s.files.end() && found->second.stranger_link) {
        *refusal = OpenRefusal::SharedFolderLink;
        return named(name, FileHandle(record("open_append", -1, -1, false)));
    }
    if (found == s.files.end())
        s.files[name] = File();
    return named(name, FileHandle(record("open_append", -1, new_descriptor(name, true))));
}

bool os_may_write_strangers(const FileHandle& file, OpenRefusal* refusal)
{
    Descriptor* d = descriptor(file.get());
    *refusal = OpenRefusal::None;
    if (d == nullptr)
        return record("judge_strangers", file.get(), false, false);
    State& s = state();
    if (s.plan.judge_strangers.hits(++s.counts.judge_strangers))
        return fail("judge_strangers", file.get(), s.plan.judge_strangers.code, false);
    if (file_of(*d).strangers && file_of(*d).shared_folder)
        *refusal = OpenRefusal::SharedFolderFile;
    return record("judge_strangers", file.get(), *refusal == OpenRefusal::None);
}

bool os_stat(const FileHandle& file, FileInfo* info)
{
    State& s = state();
    Descriptor* d = descriptor(file.get());
    if (d == nullptr)
        return record("fstat", file.get(), false, false);
    if (s.plan.fstat.hits(++s.counts.fstat))
        return fail("fstat", file.get(), s.plan.fstat.code, false);
    File& f = file_of(*d);
    bool stated = f.stated_size >= 0 && f.stated_for != 0;
    if (f.stated_for > 0)
        --f.stated_for;
    *info = FileInfo();
    info->is_regular = f.kind == Kind::Regular;
    info->is_directory = f.kind == Kind::Directory;
    info->is_fifo = f.kind == Kind::Fifo;
    info->is_block_device = f.kind == Kind::BlockDevice;
    info->has_write_bits = f.write_bits;
    info->is_own = !f.strangers;
    info->size = f.kind != Kind::Regular ? 0 : stated ? f.stated_size : static_cast<std::int64_t>(f.bytes.size());
    return record("fstat", file.get(), true);
}

long os_read(const FileHandle& file, char* buffer, std::size_t count, bool may_wait)
{
    State& s = state();
    Descriptor* d = descriptor(file.get());
    if (d == nullptr)
        return record("read", file.get(), -1L, false);
    const File& f = file_of(*d);
    if (f.kind == Kind::Directory)
        return fail("read", file.get(), EISDIR, -1L);
    if (s.plan.read.hits(++s.counts.read))
        return fail("read", file.get(), s.plan.read.code, -1L);
    if (f.kind != Kind::Regular && count > 0 && d->position < static_cast<std::int64_t>(f.bytes.size())) {
        // A pipe's bytes, written before it is read, come as few at a
        // time as the plan says.
        const std::size_t at = static_cast<std::size_t>(d->position);
        const std::size_t n = std::min({count, f.bytes.size() - at, std::max<std::size_t>(1, s.plan.pipe_chunk)});
        std::memcpy(buffer, f.bytes.data() + at, n);
        d->position += static_cast<std::int64_t>(n);
        return record("read", file.get(), static_cast<long>(n));
    }
    if (f.kind != Kind::Regular) {
        // A FIFO gives its bytes, then nothing more is written to it: a
        // wait for input ends by an interruption, or at once with nothing
        // as its writer goes.
        std::int64_t left = static_cast<std::int64_t>(f.bytes.size()) - d->position;
        if (f.kind == Kind::Fifo && left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(count)));
            std::memcpy(buffer, f.bytes.data() + d->position, n);
            d->position += static_cast<std::int64_t>(n);
            return record("read", file.get(), static_cast<long>(n));
        }
        if (may_wait && s.plan.interrupt_in_wait)
            s.interruption = 2;  // SIGINT
        if (may_wait && s.interruption != 0)
            return fail("read", file.get(), EINTR, -1L);
        return record("read", file.get(), 0L);
    }
    std::int64_t size = static_cast<std::int64_t>(f.bytes.size());
    std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(static_cast<std::int64_t>(count), size - d->position));
    std::memcpy(buffer, f.bytes.data() + d->position, static_cast<std::size_t>(n));
    d->position += n;
    return record("read", file.get(), static_cast<long>(n));
}

// Reads at the given offset and leaves the position of os_read alone. With 8 bytes in the file, a
// read of 10 at offset 6 gives 2.
long os_read_at(const FileHandle& file, char* buffer, std::size_t count, std::int64_t offset)
{
    State& s = state();
    Descriptor* d = descriptor(file.get());
    if (d == nullptr)
        return record("pread", file.get(), -1L, false);
    const File& f = file_of(*d);
    if (f.kind != Kind::Regular || offset < 0)
        return fail("pread", file.get(), f.kind == Kind::Directory ? EISDIR : EINVAL, -1L);
    std::int64_t size = static_cast<std::int64_t>(f.bytes.size());
    std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(static_cast<std::int64_t>(count), size - offset));
    // Code 0 in the plan means a short read: fewer bytes, no error, and a record that says ok.
    if (s.plan.pread.hits(++s.counts.pread)) {
        if (s.plan.pread.code != 0)
            return fail("pread", file.get(), s.plan.pread.code, -1L);
        n = std::min<std::int64_t>(n, s.plan.pread_short_bytes);
    }
    if (n > 0)
        std::memcpy(buffer, f.bytes.data() + offset, static_cast<std::size_t>(n));
    return record("pread", file.get(), static_cast<long>(n));
}

long os_write(const FileHandle& file, const char* data, std::size_t count)
{
    State& s = state();
    Descriptor* d = descriptor(file.get());
    if (d == nullptr)
        return record("write", file.get(), -1L, false);
    if (!d->writable)
        return fail("write", file.get(), EBADF, -1L);
    File& f = file_of(*d);
    if (f.kind == Kind::Directory)
        return fail("write", file.get(), EISDIR, -1L);
    // At the chosen write the room is made to end short_write_bytes further on, and it can only
    // shrink. If 4 bytes were written before and 3 are allowed, it ends at 7: this write stores up
    // to 3 bytes and the next stores none.
    if (++s.counts.write == s.plan.short_write) {
        std::int64_t end = s.written + static_cast<std::int64_t>(s.plan.short_write_bytes);
        s.room_end = s.room_end < 0 ? end : std::min(s.room_end, end);
    }
    std::int64_t n = static_cast<std::int64_t>(count);
    if (s.room_end >= 0)
        n = std::min(n, s.room_end - s.written);
    // No room left, or nothing asked for. With code 0 the call returns 0 without keeping an error,
    // yet it is recorded as failed, so a test can see a write that follows it.
    if (n <= 0) {
        if (s.plan.write_code == 0)
            return record("write", file.get(), 0L, false);
        return fail("write", file.get(), s.plan.write_code, -1L);
    }
    // O_APPEND: every write goes to the end, wherever the position is. What
    // goes to a device or a pipe is gone.
    if (f.kind == Kind::Regular)
        f.bytes.append(data, static_cast<std::size_t>(n));
    // Counted for devices as well, so a room limits them too although their bytes are not kept.
    s.written += n;
    // The signal arrives during this write, which still succeeds; a caller sees it when it next
    // asks os_interruption().
    if (s.counts.write == s.plan.interrupt_at_write)
        s.interruption = 2;  // SIGINT
    return record("write", file.get(), static_cast<long>(n));
}

bool os_truncate(const FileHandle& file, std::int64_t size)
{
    State& s = state();
    Descriptor* d = descriptor(file.get());
    if (d == nullptr)
        return record("ftruncate", file.get(), false, false);
    File& f = file_of(*d);
    if (!d->writable || f.kind != Kind::Regular || size < 0)
        return fail("ftruncate", file.get(), EINVAL, false);
    if (s.plan.ftruncate.hits(++s.counts.ftruncate))
        return fail("ftruncate", file.get(), s.plan.ftruncate.code, false);
    f.bytes.resize(static_cast<std::size_t>(size), '\0');
    record("ftruncate", file.get(), true);
    s.calls.back().detail = std::to_string(size);
    return true;
}

void os_await_writes(const FileHandle& file)
{
    State& s = state();
    Descriptor* d = descriptor(file.get());
    if (d == nullptr) {
        record("await", file.get(), 0, false);
        return;
    }
    const std::vector<std::string>& writes = s.plan.other_writes;
    std::size_t i = static_cast<std::size_t>(s.counts.await++);
    File& f = file_of(*d);
    if (f.kind == Kind::Regular && !writes.empty() && (i < writes.size() || s.plan.others_go_on))
        f.bytes += writes[std::min(i, writes.size() - 1)];
    s.clock_ms += s.plan.await_ms;
    record("await", file.get(), 0);
}

long long os_clock_ms()
{
    State& s = state();
    return record("clock", -1, s.clock_ms);
}

LockResult os_lock(const FileHandle& file, LockMode mode, int wait_ms, bool interruptible)
{
    // A lock that is not given back times out at once; the wait asked for
    // is kept with the call.
    State& s = state();
    s.lock_wait_ms = wait_ms;
    Descriptor* d = descriptor(file.get());
    if (d == nullptr)
        return record("flock", file.get(), LockResult::Failed, false);
    if (s.plan.flock.hits(++s.counts.flock))
        return fail("flock", file.get(), s.plan.flock.code, LockResult::Failed);
    if (lock_conflicts(*d, mode)) {
        // The first try failed; the wait ends by an interruption only when
        // the caller asked for that.
        if (s.plan.interrupt_in_wait)
            s.interruption = 2;  // SIGINT
        if (interruptible && s.interruption != 0)
            return record("flock", file.get(), LockResult::Interrupted, false);
        return record("flock", file.get(), LockResult::TimedOut, false);
    }
    record("flock", file.get(), LockResult::Locked);
    s.calls.back().detail = mode == LockMode::Shared ? "shared" : "exclusive";
    d->locked = true;
    d->mode = mode;
    return LockResult::Locked;
}

bool os_unlock(const FileHandle& file)
{
    State& s = state();
    Descriptor* d = descriptor(file.get());
    if (d == nullptr)
        return record("unlock", file.get(), false, false);
    // A planned failure leaves the lock in place, and locks_held() goes on counting it until the
    // close.
    if (s.plan.unlock.hits(++s.counts.unlock))
        return fail("unlock", file.get(), s.plan.unlock.code, false);
    // Recorded while the lock is still held, the reverse of the order in os_lock.
    record("unlock", file.get(), true);
    d->locked = false;
    return true;
}

ProcessSetup os_set_up_process()
{
    record("set_up_process", -1, 0);
    return state().plan.setup;
}

int os_interruption()
{
    return state().interruption;
}

void os_end_interrupted()
{
    // Ends the process with the shell's code for a signal, 130 for signal 2, and _Exit runs no
    // destructors or exit handlers. A test that gets here with a signal set needs a process of its
    // own.
    if (state().interruption != 0)
        std::_Exit(128 + state().interruption);
}
