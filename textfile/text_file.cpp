// Reading stops at the first EOF_MARK and never looks past it, not even for
// the byte after a CR. A CR that ends a chunk is held back until the next
// byte is known, so a CR LF pair split between two reads still becomes one
// LF; this works the same for files and pipes, and costs no extra call
// unless the chunk is that lone CR.
//
// A regular In File is read only up to the size it had when it was opened,
// less the run of EOF_MARKs at its end. When it is also a file of the ABC
// set, the lines the run appends to it, and the marks that appending cuts
// off, lie past that point and are not read again, so the run ends. The size
// and the marks are looked at under a shared lock, so a run that is cutting
// the marks and appending its line under its exclusive lock is seen either
// before or after, never half-way. Reaching the end before that size means
// the file was cut short under the run: a failed read, not the end.
//
// Appending keeps every file of the set at whole lines: a last line without
// LF is kept apart from the next one by a CR LF, and a failed write is cut
// back to the last line stored whole.
#include "textfile/text_file.h"

#include "textfile/byte_words.h"
#include "textfile/dos_text.h"

#include <algorithm>
#include <cstring>

namespace {

// Input bytes translated per system write. Any input of this size fits in
// the stage after translation, so the lines an appender gathers cost one
// write.
constexpr std::size_t WRITE_SLICE = 0x20000;

// How many times the end of a file that other runs keep appending to is
// looked at before the last look is taken as it is.
constexpr int SETTLE_TRIES = 1000;

// The tail of a file is read backwards in blocks of this size when looking
// for the start of its run of end marks.
constexpr std::size_t TAIL_BLOCK = 4096;

bool parse_mode(const char* mode, char* kind)
{
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'a'))
        return false;
    for (const char* p = mode + 1; *p != '\0'; ++p)
        if (*p != 't' && *p != '+')
            return false;
    *kind = mode[0];
    return true;
}

// The offset of the last LF in p[0, n), or n when there is none.
std::size_t last_lf(const char* p, std::size_t n)
{
    std::size_t i = n;
    while (i >= WORD_BYTES && bytes_equal(load_word(p + i - WORD_BYTES), LF) == 0)
        i -= WORD_BYTES;
    while (i > 0)
        if (p[--i] == LF)
            return i;
    return n;
}

struct Tail {
    std::int64_t marks = 0;  // EOF_MARKs at the end
    int before = -1;         // the byte before them, -1 when they fill the file
};

enum class TailLook { Seen, Changed, Failed };

// Finds the run of EOF_MARKs that ends the first size bytes of the file.
// With check_size, the first read asks for one byte past size as well: it
// comes back exactly short of that byte only while the file still has that
// size, else the answer is Changed.
TailLook look_at_tail(const FileHandle& file, std::int64_t size, bool check_size, Tail* tail)
{
    char block[TAIL_BLOCK + 1];
    *tail = Tail();
    for (std::int64_t end = size; end > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(end, TAIL_BLOCK));
        std::size_t ask = n + (check_size && end == size ? 1 : 0);
        long got = os_read_at(file, block, ask, end - static_cast<std::int64_t>(n));
        if (got < 0)
            return TailLook::Failed;
        if (static_cast<std::size_t>(got) != n)
            return check_size ? TailLook::Changed : TailLook::Failed;
        std::size_t i = n;
        while (i > 0 && block[i - 1] == EOF_MARK)
            --i;
        tail->marks += static_cast<std::int64_t>(n - i);
        if (i > 0) {
            tail->before = static_cast<unsigned char>(block[i - 1]);
            break;
        }
        end -= static_cast<std::int64_t>(n);
    }
    return TailLook::Seen;
}

}  // namespace

bool TextFile::open(const char* path, const char* mode)
{
    char kind;
    if (file_ || !parse_mode(mode, &kind))
        return false;
    *this = TextFile();
    return kind == 'r' ? open_for_reading(path) : open_for_append(path);
}

bool TextFile::open_for_reading(const char* path)
{
    file_ = os_open_read(path);
    if (!file_)
        return false;
    FileInfo info;
    if (!os_stat(file_, &info))
        return true;
    if (info.is_directory) {
        file_.close();
        return false;
    }
    if (!info.is_regular)
        return true;
    if (!os_lock(file_, LockMode::Shared, LOCK_WAIT_MS)) {
        file_.close();
        return false;
    }
    // A size of 0 is also what special files such as those in /proc report,
    // so only a positive size limits the reading.
    Tail tail;
    if (os_stat(file_, &info) && info.size > 0) {
        limited_ = true;
        remaining_ = info.size;
        if (look_at_tail(file_, info.size, false, &tail) == TailLook::Seen)
            remaining_ -= tail.marks;
    }
    os_unlock(file_);
    return true;
}

bool TextFile::open_for_append(const char* path)
{
    file_ = os_open_append(path);
    if (!file_)
        return false;
    FileInfo info;
    if (!os_stat(file_, &info)) {
        file_.close();
        return false;
    }
    // A file without write bits is read-only for every user, whatever it
    // is; root could write it, but must not. Opened for reading and writing,
    // a FIFO never blocks: the run is its own reader, and what it writes
    // vanishes when the file is closed after the line; nothing else can be
    // counted on to read it between the opens. A block device cannot be
    // appended to: every line would go to its start, over the one before.
    if (!info.has_write_bits || info.is_fifo || info.is_block_device) {
        file_.close();
        return false;
    }
    if (!info.is_regular)
        return true;  // a character device has no last byte to look at
    sized_ = true;
    if (!settle_end(info.size)) {
        file_.close();
        return false;
    }
    return true;
}

// Cuts the end marks off the file and finds out whether its last line ends
// in LF. Where it does, the one-byte look at the end is all it costs.
bool TextFile::settle_end(std::int64_t size)
{
    opened_end_ = end_ = whole_end_ = size;
    if (size == 0)
        return true;
    char last;
    // A failed read of the last byte only skips the check.
    if (os_read_at(file_, &last, 1, size - 1) != 1 || last == LF)
        return true;
    // Another run may be at the same end: one could cut the marks and
    // append its line, and the other then cut the end of that line, or both
    // could put a CR LF after a last line without one. So the end is looked
    // at again under a lock, which is held through the writes and given
    // back by the close. Files that end in LF never take it.
    if (!os_lock(file_, LockMode::Exclusive, LOCK_WAIT_MS))
        return false;
    Tail tail;
    TailLook look;
    if (last == EOF_MARK) {
        look = look_at_tail(file_, size, true, &tail);
        if (look == TailLook::Changed) {
            FileInfo info;
            if (!os_stat(file_, &info))
                return false;
            size = info.size;
            look = look_at_tail(file_, size, false, &tail);
        }
    } else {
        // A run whose file ended in LF takes no lock, and its line may still
        // be on its way in: the end of the file moves through it, so what
        // looked like a last line without LF may be the start of that line.
        // A size that stays put while such a write would have ended is that
        // of whole writes; the bytes before it no longer change.
        for (int tries = 0; tries < SETTLE_TRIES; ++tries) {
            os_await_writes(file_);
            FileInfo info;
            if (!os_stat(file_, &info))
                return false;
            if (info.size == size)
                break;
            size = info.size;
        }
        look = look_at_tail(file_, size, false, &tail);
    }
    opened_end_ = end_ = whole_end_ = size;
    if (look != TailLook::Seen)
        return true;
    std::int64_t cut = size - tail.marks;
    if (tail.marks > 0 && !os_truncate(file_, cut))
        return false;
    opened_end_ = end_ = whole_end_ = cut;
    separate_ = separate_at_open_ = cut > 0 && tail.before != LF;
    return true;
}

long TextFile::read_raw(char* buffer, std::size_t count)
{
    if (limited_) {
        if (remaining_ == 0)
            return 0;
        count = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(count)));
    }
    long n = os_read(file_, buffer, count);
    if (n > 0 && limited_)
        remaining_ -= n;
    // Bytes that were there on opening are gone: someone cut the file short.
    if (n == 0 && limited_)
        return -1;
    return n;
}

long TextFile::read(char* buffer, std::size_t count)
{
    if (count == 0 || end_of_text_ || !file_)
        return 0;
    std::size_t have = 0;
    if (held_ >= 0) {
        buffer[have++] = static_cast<char>(held_);
        held_ = -1;
    }
    if (have < count && !source_ended_ && !read_failed_) {
        long n = read_raw(buffer + have, count - have);
        if (n < 0)
            read_failed_ = true;
        else if (n == 0)
            source_ended_ = true;
        else
            have += static_cast<std::size_t>(n);
    }
    if (have == 0)
        return read_failed_ ? -1 : 0;

    if (const void* mark = std::memchr(buffer, EOF_MARK, have)) {
        have = static_cast<std::size_t>(static_cast<const char*>(mark) - buffer);
        end_of_text_ = true;
    }
    have = crlf_to_lf(buffer, have);

    if (have > 0 && buffer[have - 1] == CR && !end_of_text_ && !source_ended_ && !read_failed_) {
        if (have > 1) {
            held_ = CR;
            --have;
        } else {
            char next;
            long n = read_raw(&next, 1);
            if (n == 1) {
                if (next == LF)
                    buffer[0] = LF;
                else if (next == EOF_MARK)
                    end_of_text_ = true;  // a pipe may stay open behind it
                else
                    held_ = static_cast<unsigned char>(next);
            } else if (n == 0) {
                source_ended_ = true;
            } else {
                read_failed_ = true;
            }
        }
    }
    return static_cast<long>(have);
}

bool TextFile::write(const char* data, std::size_t count, bool ends_line)
{
    if (!file_ || write_failed_)
        return false;
    // Room for a CR LF that keeps the file's last line apart, and for a
    // slice with every byte an LF. The run is one thread, and the stage is
    // too large for every stack.
    static char stage[2 + 2 * WRITE_SLICE];
    while (count > 0) {
        // Only a slice without LF starts a long stretch; a short line is
        // not scanned here, lf_to_crlf finds its LF.
        std::size_t plain = 0;
        if (count >= WRITE_SLICE && std::memchr(data, LF, WRITE_SLICE) == nullptr) {
            const void* lf = std::memchr(data + WRITE_SLICE, LF, count - WRITE_SLICE);
            plain = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : count;
        }
        std::size_t lead = 0;  // bytes of the separator in front
        if (separate_) {
            stage[0] = CR;
            stage[1] = LF;
            lead = 2;
            separate_ = false;
        }
        const char* out;
        std::size_t length;
        std::size_t taken;
        if (plain > 0) {
            // A long stretch without LF goes out as it stands, uncopied,
            // behind a separator of its own.
            std::size_t stored;
            bool ok = os_write_all(file_, stage, lead, &stored);
            end_ += static_cast<std::int64_t>(stored);
            if (!ok) {
                write_failed_ = true;
                cut_back();
                return false;
            }
            lead = 0;
            out = data;
            length = taken = plain;
        } else {
            taken = std::min(count, WRITE_SLICE);
            out = stage;
            length = lead + lf_to_crlf(data, taken, stage + lead);
        }
        std::size_t stored;
        bool ok = os_write_all(file_, out, length, &stored);
        std::int64_t start = end_;
        end_ += static_cast<std::int64_t>(stored);
        // The lines stored whole so far; none in a long stretch, and the
        // separator is none. Where the call ends a line, that is enough.
        bool ends_here = ok && taken == count && ends_line;
        if (plain == 0 && !ends_here && stored > lead) {
            std::size_t lf = last_lf(out + lead, stored - lead);
            if (lf < stored - lead)
                whole_end_ = start + static_cast<std::int64_t>(lead + lf + 1);
        }
        if (!ok) {
            write_failed_ = true;
            cut_back();
            return false;
        }
        data += taken;
        count -= taken;
    }
    if (ends_line)
        whole_end_ = end_;
    return true;
}

bool TextFile::cut_back()
{
    if (!file_ || !sized_ || end_ == whole_end_)
        return true;
    // A size other than the one this file was left at means another writer
    // has been at it: what it wrote is not this run's to cut.
    FileInfo info;
    if (!os_stat(file_, &info))
        return false;
    if (info.size != end_)
        return true;
    if (!os_truncate(file_, whole_end_))
        return false;
    end_ = whole_end_;
    separate_ = end_ == opened_end_ && separate_at_open_;
    return true;
}

bool TextFile::close()
{
    return file_.close();
}
