// Reading stops at the first EOF_MARK and never looks past it. A regular
// In File is read only up to the size it had when it was opened, less the
// run of EOF_MARKs at its end. When it is also a file of the ABC set, the
// lines the run appends to it, and the marks that appending cuts off, lie
// past that point and are not read again, so the run ends. Reaching the end
// before that size, when the file now says it is shorter, means it was cut
// short under the run: a failed read, not the end.
//
// The byte order mark is looked at on the bytes as they stand at the start
// of the file; no byte order mark holds a Ctrl-Z, so the end marks make no
// difference to it. A regular file of some size is looked at by a read at
// its start that leaves the position where it is. From a pipe, a terminal
// or a file that says it is empty the first bytes are read and kept: one
// byte at a time may come, and the open waits only while the bytes so far
// are the start of a mark, which holds no LF, so no line that has come
// through a pipe waits behind them.
#include "textfile/text_reader.h"

#include "textfile/dos_text.h"
#include "textfile/file_tail.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The file call that just failed was broken off by an interruption: it
// says so by EINTR, as the file layer's calls that wait do.
bool broken_off()
{
    return os_last_error() == EINTR && os_interruption() != 0;
}

Reason mark_reason(UnicodeMark mark)
{
    switch (mark) {
    case UnicodeMark::None:
    case UnicodeMark::Undecided:
        break;
    case UnicodeMark::Utf8:
        return Reason::Utf8Text;
    case UnicodeMark::Utf16Le:
        return Reason::Utf16LeText;
    case UnicodeMark::Utf16Be:
        return Reason::Utf16BeText;
    case UnicodeMark::Utf32Le:
        return Reason::Utf32LeText;
    case UnicodeMark::Utf32Be:
        return Reason::Utf32BeText;
    }
    return Reason::None;
}

}  // namespace

// A failed open leaves nothing behind: the lock, if taken, is given back
// before the close, which gives it back in any case.
bool TextReader::fail(const FileError& error, bool locked)
{
    error_ = error;
    held_ = given_ = 0;
    if (locked)
        (void)os_unlock(file_);
    (void)file_.close();
    return false;
}

// Under the shared lock: the size that limits the reading, less the run of
// EOF_MARKs at its end. A size or a tail that the system fails to give fails
// the open, since without them a file of the set would read the lines this
// run appends to it.
bool TextReader::measure()
{
    FileInfo info;
    if (!os_stat(file_, &info)) {
        error_ = system_error();
        return false;
    }
    // A size of 0 is also what special files such as those in /proc report,
    // so only a positive size limits the reading; read() tells the two apart.
    empty_on_opening_ = info.size == 0;
    if (info.size == 0)
        return true;
    Tail tail;
    os_forget_error();
    if (!look_at_tail(file_, info.size, &tail)) {
        if (os_last_error() != 0) {
            error_ = system_error();
            return false;
        }
        // Read back short: the file holds less than it says, as a file of
        // /sys does, whatever its text. It has no marks to leave out, and
        // read() finds where it ends.
        tail = Tail();
    }
    // A small file's start came with the look at its tail, read under the
    // same lock; a larger one's is read on its own.
    char start[UNICODE_MARK_MAX];
    const char* first = tail.head;
    std::size_t got = tail.head_size;
    if (!tail.has_head) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(info.size, UNICODE_MARK_MAX));
        long n = os_read_at(file_, start, want, 0);
        if (n < 0) {
            error_ = system_error();
            return false;
        }
        first = start;
        got = static_cast<std::size_t>(n);
    }
    // Fewer bytes than asked for are all the file holds, as with a file of
    // /sys; four decide in any case.
    if (!judge_start(first, got, true))
        return false;
    limited_ = true;
    size_on_opening_ = info.size;
    remaining_ = info.size - tail.marks;
    return true;
}

// False, with the mark's reason, when the bytes make a mark.
bool TextReader::judge_start(const char* bytes, std::size_t size, bool ended)
{
    Reason reason = mark_reason(unicode_mark(bytes, size, ended));
    if (reason == Reason::None)
        return true;
    error_ = {reason, 0};
    return false;
}

// Reads the first bytes of a file not read to a size into start_, until
// they show whether they make a mark.
bool TextReader::hold_start()
{
    for (bool ended = false;;) {
        if (unicode_mark(start_, held_, ended) != UnicodeMark::Undecided)
            return judge_start(start_, held_, ended);
        long n = read_text(start_ + held_, UNICODE_MARK_MAX - held_);
        if (n < 0) {
            // A failed read is the first read()'s failure, after the bytes
            // it held, as it would have been without the look; an
            // interruption breaks off the open.
            if (error_.reason == Reason::Interrupted)
                return false;
            start_error_ = error_;
            error_ = FileError();
            return true;
        }
        ended = n == 0;
        held_ += static_cast<std::size_t>(n);
    }
}

bool TextReader::open(const char* path)
{
    *this = TextReader();
    OpenRefusal refusal;
    file_ = os_open_read(path, &refusal);
    if (refusal == OpenRefusal::SharedFolderLink) {
        error_ = {Reason::SharedFolderLink, 0};
        return false;
    }
    if (!file_) {
        // An open of a FIFO broken off by an interruption, before a writer
        // came, or a wait for another program to share the file.
        if (refusal == OpenRefusal::Locked)
            error_ = {Reason::Locked, 0};
        else if (refusal == OpenRefusal::Interrupted || broken_off())
            error_ = {Reason::Interrupted, 0};
        else
            error_ = system_error();
        return false;
    }
    FileInfo info;
    if (!os_stat(file_, &info))
        return fail(system_error(), false);
    if (info.is_directory)
        return fail({Reason::Directory, 0}, false);
    if (!info.is_regular) {
        may_wait_ = true;
        return hold_start() || fail(error_, false);
    }
    LockResult lock = os_lock(file_, LockMode::Shared, LOCK_WAIT_MS, true);
    if (lock != LockResult::Locked)
        return fail(lock_error(lock), false);
    if (!measure())
        return fail(error_, true);
    // A lock kept would hold up the run's own commits when the In File is
    // also a file of the set.
    if (!os_unlock(file_))
        return fail(system_error(), false);
    return limited_ || hold_start() || fail(error_, false);
}

long TextReader::read(char* buffer, std::size_t count)
{
    if (count == 0 || !file_)
        return 0;
    if (given_ < held_) {
        std::size_t k = std::min(count, held_ - given_);
        std::memcpy(buffer, start_ + given_, k);
        given_ += k;
        // What a pipe brought is handed out before any wait for more.
        if (k == count || may_wait_ || start_error_.reason != Reason::None)
            return static_cast<long>(k);
        long n = read_text(buffer + k, count - k);
        return n < 0 ? READ_FAILED : static_cast<long>(k) + n;
    }
    if (start_error_.reason != Reason::None) {
        error_ = start_error_;
        return READ_FAILED;
    }
    return read_text(buffer, count);
}

// The text as it comes from the file, after the bytes held.
long TextReader::read_text(char* buffer, std::size_t count)
{
    if (end_of_text_)
        return 0;
    if (limited_) {
        if (remaining_ == 0)
            return 0;
        count = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(count)));
    }
    long n = os_read(file_, buffer, count, may_wait_);
    if (n < 0) {
        error_ = broken_off() ? FileError{Reason::Interrupted, 0} : system_error();
        return READ_FAILED;
    }
    // Text from a file that was empty on opening is a special file's only
    // if the file still says it is empty; one that has grown was written
    // since, by another run perhaps, or by this one when it is a file of the
    // set, which would read its own lines again without end.
    if (empty_on_opening_ && n > 0) {
        empty_on_opening_ = false;
        FileInfo info;
        if (!os_stat(file_, &info)) {
            error_ = system_error();
            return READ_FAILED;
        }
        if (info.size > 0) {
            end_of_text_ = true;
            return 0;
        }
    }
    if (limited_) {
        // Bytes that were there on opening are gone: someone cut the file
        // short. Unless the file still says it is as long as it was: a file
        // of /sys says 4096 bytes whatever it holds, and ends where its
        // text does.
        if (n == 0) {
            FileInfo info;
            if (os_stat(file_, &info) && info.size >= size_on_opening_) {
                end_of_text_ = true;
                return 0;
            }
            error_ = {Reason::CutShort, 0};
            return READ_FAILED;
        }
        remaining_ -= n;
    }
    if (const void* mark = std::memchr(buffer, EOF_MARK, static_cast<std::size_t>(n))) {
        n = static_cast<long>(static_cast<const char*>(mark) - buffer);
        end_of_text_ = true;
    }
    return n;
}
