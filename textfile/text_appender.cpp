// Every file of the set is kept at whole lines: a last line without LF is
// kept apart from the next one by a CR LF, and a failed write is cut back
// to the last line stored whole. A character device (a terminal, /dev/null)
// has no end to look at and is written as it is.
#include "textfile/text_appender.h"

#include "textfile/dos_text.h"
#include "textfile/file_tail.h"

#include <cerrno>
#include <cstring>

namespace {

// How long the end of a file that another program keeps writing to without
// a lock is looked at, for an end that stands still or ends a line.
constexpr long long END_WAIT_MS = 200;

// A read of a file of the set that failed or came back short. Short, the
// file got shorter though it is locked: another program cut it.
FileError end_read_error()
{
    FileError error = read_error();
    if (error.reason == Reason::CutShort)
        error.reason = Reason::SetFileCutShort;
    return error;
}

}  // namespace

// Every commit ends here. Where the close gives the lock back, it is the
// one call; elsewhere the lock is given back first, and a failed unlock is
// not told, since the close gives it back in any case: only the close's
// result.
bool TextAppender::unlock_and_close()
{
    if (locked_ && !CLOSE_ENDS_LOCK)
        (void)os_unlock(file_);
    locked_ = false;
    return file_.close();
}

// On a path that has already failed, only the first failure is told.
bool TextAppender::fail(const FileError& error)
{
    error_ = error;
    (void)unlock_and_close();
    return false;
}

bool TextAppender::open(const char* name, bool interruptible)
{
    if (file_) {
        error_ = {Reason::AlreadyOpen, 0};
        return false;
    }
    error_ = FileError();
    regular_file_ = needs_line_end_ = false;
    size_now_ = whole_end_ = 0;
    OpenRefusal refusal;
    file_ = os_open_append(name, &refusal, interruptible);
    if (!file_) {
        switch (refusal) {
        case OpenRefusal::SharedFolderLink:
            return fail({Reason::SharedFolderLink, 0});
        case OpenRefusal::SharedFolderFile:
            return fail({Reason::SharedFolderFile, 0});
        case OpenRefusal::ReadOnly:
            return fail({Reason::ReadOnly, 0});
        case OpenRefusal::Locked:
            return fail({Reason::Locked, 0});
        case OpenRefusal::Interrupted:
            return fail({Reason::Interrupted, 0});
        case OpenRefusal::None:
            break;
        }
        return fail(system_error());
    }
    // The lock is tried first: it is free nearly always, and the one look
    // under it tells both what the file is and its size. When it is held,
    // the file is looked at before the wait, so that what cannot be
    // appended to is refused at once.
    LockResult lock = os_lock(file_, LockMode::Exclusive, 0, interruptible);
    FileInfo info;
    if (lock == LockResult::TimedOut) {
        if (!os_stat(file_, &info))
            return fail(system_error());
        if (refused(info))
            return false;
        if (!info.is_regular)
            return true;
        lock = os_lock(file_, LockMode::Exclusive, LOCK_WAIT_MS, interruptible);
    }
    if (lock == LockResult::Failed) {
        // A device's file system may take no locks: it needs none.
        const FileError why = lock_error(lock);
        if (!os_stat(file_, &info))
            return fail(why);
        if (refused(info))
            return false;
        return !info.is_regular || fail(why);
    }
    if (lock != LockResult::Locked)
        return fail(lock_error(lock));
    locked_ = true;
    if (!os_stat(file_, &info))
        return fail(system_error());
    if (refused(info))
        return false;
    if (!info.is_regular) {
        // No end to look at, and nothing to hold the lock for while it is
        // written.
        (void)os_unlock(file_);
        locked_ = false;
        return true;
    }
    regular_file_ = true;
    return look_at_end(info.size) || fail(error_);
}

// A stranger's file in a shared folder, of any kind, is never written:
// another user may read what goes to it; only such a file costs a look. A
// file without write bits is read-only for every user, whatever it is;
// root could write it, but must not. Opened for reading and writing, a FIFO
// never blocks: the run is its own reader, and what it writes vanishes when
// the file is closed; nothing else can be counted on to read it. A block
// device cannot be appended to: every commit would go to its start, over
// the one before. True, the commit ended, for such a file.
bool TextAppender::refused(const FileInfo& info)
{
    OpenRefusal refusal;
    if (!info.is_own && !os_may_write_strangers(file_, &refusal))
        return !fail(refusal == OpenRefusal::SharedFolderFile ? FileError{Reason::SharedFolderFile, 0} : system_error());
    if (!info.has_write_bits)
        return !fail({Reason::ReadOnly, 0});
    if (info.is_fifo)
        return !fail({Reason::NamedPipe, 0});
    if (info.is_block_device)
        return !fail({Reason::BlockDevice, 0});
    if (info.is_directory)
        return !fail({Reason::Directory, 0});
    return false;
}

bool TextAppender::read_last_byte(std::int64_t size, char* last)
{
    os_forget_error();
    if (size > 0 && os_read_at(file_, last, 1, size - 1) == 1)
        return true;
    error_ = end_read_error();
    return false;
}

// One look at the end: the size, which is where a failed write cuts back
// to, and the last byte when there is one.
bool TextAppender::look_once(std::int64_t* size, char* last)
{
    FileInfo info;
    if (!os_stat(file_, &info)) {
        error_ = system_error();
        return false;
    }
    *size = info.size;
    size_now_ = whole_end_ = info.size;
    return info.size == 0 || read_last_byte(info.size, last);
}

// No run of this tool writes under the lock, but a program that takes none
// (a shell's >>) may be half-way through a line: Linux moves the end of the
// file a page at a time while a write goes on, so its end is seen as the
// file's. The end is looked at again once that write is in, and again while
// it keeps moving (such programs may have begun their next lines by then),
// until it ends a line or stands still: an end that stands still is a last
// line without its LF, one that ends a line needs none. An end that moved
// was another program's write, which it finishes before any write of this
// commit lands behind it; written a line at a time, that ends a line. So an
// end that still moves, without a line end at any look, when the time is up
// gets none from this commit. The clock is read only once the end has moved.
bool TextAppender::settle_end(std::int64_t* size, char* last)
{
    long long deadline = -1;
    for (;;) {
        const std::int64_t before = *size;
        os_await_writes(file_);
        if (!look_once(size, last))
            return false;
        if (*size == 0 || *last == LF || *last == EOF_MARK)
            return true;
        if (*size == before) {
            needs_line_end_ = true;
            return true;
        }
        const long long now = os_clock_ms();
        if (deadline < 0)
            deadline = now + END_WAIT_MS;
        else if (now >= deadline)
            return true;
    }
}

// Under the lock, from the size taken under it: cuts the end marks off and
// finds out whether the last line ends in LF. Where it does, a one-byte
// read is all it costs. A file that ends in LF needs no second look: what
// is appended goes behind another program's write in any case.
bool TextAppender::look_at_end(std::int64_t size)
{
    size_now_ = whole_end_ = size;
    if (size == 0)
        return true;
    char last;
    if (!read_last_byte(size, &last))
        return false;
    if (last == LF)
        return true;
    if (last != EOF_MARK) {
        if (!settle_end(&size, &last))
            return false;
        if (size == 0 || last != EOF_MARK)
            return true;
    }
    Tail tail;
    os_forget_error();
    if (!look_at_tail(file_, size, &tail)) {
        error_ = end_read_error();
        return false;
    }
    std::int64_t cut = size - tail.marks;
    if (!os_truncate(file_, cut)) {
        error_ = system_error();
        return false;
    }
    size_now_ = whole_end_ = cut;
    needs_line_end_ = cut > 0 && tail.before != LF;
    return true;
}

// A failed write is the reason told; a cut back that fails after it is
// told with it, since part of a line then stays in the file.
bool TextAppender::fail_store()
{
    FileError why = system_error();
    if (!abandon())
        why.cut_code = error_.reason == Reason::System ? error_.code : EIO;
    error_ = why;
    return false;
}

bool TextAppender::store(const char* data, std::size_t count)
{
    if (!file_)
        return false;
    if (count == 0)
        return true;
    std::size_t stored;
    os_forget_error();
    if (needs_line_end_) {
        needs_line_end_ = false;
        bool ok = os_write_all(file_, "\r\n", 2, &stored);
        size_now_ += static_cast<std::int64_t>(stored);
        if (!ok)
            return fail_store();
    }
    std::int64_t start = size_now_;
    bool ok = os_write_all(file_, data, count, &stored);
    size_now_ += static_cast<std::int64_t>(stored);
    if (ok && data[count - 1] == LF) {
        whole_end_ = size_now_;
    } else {
        std::size_t lf = last_lf(data, stored);
        if (lf < stored)
            whole_end_ = start + static_cast<std::int64_t>(lf) + 1;
    }
    if (!ok)
        return fail_store();
    return true;
}

bool TextAppender::close()
{
    if (!file_)
        return true;
    // The bytes are stored: the close is the call that counts.
    if (!unlock_and_close()) {
        error_ = system_error();
        return false;
    }
    return true;
}

bool TextAppender::abandon()
{
    if (!file_)
        return true;
    bool cut = !regular_file_ || size_now_ == whole_end_ || os_truncate(file_, whole_end_);
    if (cut)
        size_now_ = whole_end_;
    else
        error_ = system_error();
    // What is left is whole lines whatever the unlock and the close say.
    (void)unlock_and_close();
    return cut;
}
