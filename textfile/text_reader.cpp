// Reading stops at the first EOF_MARK and never looks past it. A regular
// In File is read only up to the size it had when it was opened, less the
// run of EOF_MARKs at its end. When it is also a file of the ABC set, the
// lines the run appends to it, and the marks that appending cuts off, lie
// past that point and are not read again, so the run ends. Reaching the end
// before that size, when the file now says it is shorter, means it was cut
// short under the run: a failed read, not the end.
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

}  // namespace

// A failed open leaves nothing behind: the lock, if taken, is given back
// before the close, which gives it back in any case.
bool TextReader::fail(const FileError& error, bool locked)
{
    error_ = error;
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
    limited_ = true;
    size_on_opening_ = info.size;
    remaining_ = info.size - tail.marks;
    return true;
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
        // An open of a FIFO broken off by an interruption, before a writer came.
        error_ = broken_off() ? FileError{Reason::Interrupted, 0} : system_error();
        return false;
    }
    FileInfo info;
    if (!os_stat(file_, &info))
        return fail(system_error(), false);
    if (info.is_directory)
        return fail({Reason::Directory, 0}, false);
    if (!info.is_regular) {
        may_wait_ = true;
        return true;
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
    return true;
}

long TextReader::read(char* buffer, std::size_t count)
{
    if (count == 0 || end_of_text_ || !file_)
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
