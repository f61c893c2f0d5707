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

bool TextReader::open(const char* path)
{
    *this = TextReader();
    file_ = os_open_read(path);
    if (!file_) {
        // An open of a FIFO broken off by an interruption, before a writer came.
        error_ = broken_off() ? FileError{Reason::Interrupted, 0} : system_error();
        return false;
    }
    FileInfo info;
    if (!os_stat(file_, &info)) {
        error_ = system_error();
        file_.close();
        return false;
    }
    if (info.is_directory) {
        error_ = {Reason::Directory, 0};
        file_.close();
        return false;
    }
    if (!info.is_regular) {
        may_wait_ = true;
        return true;
    }
    switch (os_lock(file_, LockMode::Shared, LOCK_WAIT_MS, true)) {
    case LockResult::Locked:
        break;
    case LockResult::TimedOut:
        error_ = {Reason::Locked, 0};
        file_.close();
        return false;
    case LockResult::Interrupted:
        error_ = {Reason::Interrupted, 0};
        file_.close();
        return false;
    case LockResult::Failed:
        error_ = system_error();
        file_.close();
        return false;
    }
    // A size of 0 is also what special files such as those in /proc report,
    // so only a positive size limits the reading; read() tells the two apart.
    bool seen = os_stat(file_, &info);
    Tail tail;
    empty_on_opening_ = seen && info.size == 0;
    if (seen && info.size > 0) {
        limited_ = true;
        size_on_opening_ = info.size;
        remaining_ = info.size;
        if (look_at_tail(file_, info.size, &tail))
            remaining_ -= tail.marks;
    }
    // A lock kept would hold up the run's own commits when the In File is
    // also a file of the set.
    if (!os_unlock(file_)) {
        error_ = system_error();
        file_.close();
        return false;
    }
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
