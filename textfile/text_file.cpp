// Reading stops at the first EOF_MARK and never looks past it. A CR that ends
// a chunk is held back until the next byte is known, so a CR LF pair split
// between two reads still becomes one LF; this works the same for files and
// pipes, and costs no extra call unless the chunk is that lone CR.
//
// A regular In File is read only up to the size it had when it was opened
// (less one trailing EOF_MARK). When it is also a file of the ABC set, the
// lines the run appends to it, and the end mark that appending cuts off, lie
// past that point and are not read again, so the run ends.
#include "textfile/text_file.h"

#include "textfile/dos_text.h"

#include <algorithm>
#include <cstring>

namespace {

// Input bytes translated per system write. Any input of this size fits in
// the stage after translation, so a short line costs one write.
constexpr std::size_t WRITE_SLICE = 0x20000;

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
    // A size of 0 is also what special files such as those in /proc report,
    // so only a positive size limits the reading.
    if (info.is_regular && info.size > 0) {
        limited_ = true;
        remaining_ = info.size;
        char last;
        if (os_read_at(file_, &last, 1, info.size - 1) == 1 && last == EOF_MARK)
            remaining_ = info.size - 1;
    }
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
    // Opened for reading and writing, a FIFO never blocks: the run is its
    // own reader, and what it writes vanishes when the file is closed after
    // the line. Nothing else can be counted on to read it between the opens
    // of one line and the next, so it is refused.
    if (info.is_fifo) {
        file_.close();
        return false;
    }
    if (!info.is_regular)
        return true;  // a device has no last byte to look at
    // A file without write bits is read-only for every user; root could
    // write it, but must not.
    if (!info.has_write_bits) {
        file_.close();
        return false;
    }
    if (info.size == 0)
        return true;
    char last;
    // A failed read of the last byte only skips the check.
    if (os_read_at(file_, &last, 1, info.size - 1) != 1 || last != EOF_MARK)
        return true;
    // Another run may be at the same mark: one could cut it and append its
    // line, and the other then cut the last byte of that line. So the mark
    // is looked at again under a lock, which is held through the write and
    // given back by the close. Files without a mark never take it. Two bytes
    // read where the mark was tell whether the file still ends in it: the
    // mark alone comes back only if nothing was cut or appended meanwhile.
    char tail[2];
    if (!os_lock(file_)) {
        file_.close();
        return false;
    }
    if (os_read_at(file_, tail, sizeof tail, info.size - 1) == 1 && tail[0] == EOF_MARK &&
        !os_truncate(file_, info.size - 1)) {
        file_.close();
        return false;
    }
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

bool TextFile::write(const char* data, std::size_t count)
{
    // The run is one thread, and the stage is too large for every stack.
    static char stage[2 * WRITE_SLICE];
    while (count > 0) {
        // Only a slice without LF starts a long stretch; a short line is
        // not scanned here, lf_to_crlf finds its LF.
        std::size_t plain = 0;
        if (count >= WRITE_SLICE && std::memchr(data, LF, WRITE_SLICE) == nullptr) {
            const void* lf = std::memchr(data + WRITE_SLICE, LF, count - WRITE_SLICE);
            plain = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : count;
        }
        std::size_t taken;
        if (plain > 0) {
            // A long stretch without LF goes out as it stands, uncopied.
            taken = plain;
            if (!os_write_all(file_, data, taken))
                return false;
        } else {
            taken = std::min(count, WRITE_SLICE);
            if (!os_write_all(file_, stage, lf_to_crlf(data, taken, stage)))
                return false;
        }
        data += taken;
        count -= taken;
    }
    return true;
}

bool TextFile::close()
{
    return file_.close();
}
