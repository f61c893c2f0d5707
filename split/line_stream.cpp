#include "split/line_stream.h"

#include "textfile/byte_words.h"

#include <algorithm>
#include <cstring>

std::size_t copy_through_lf(const char* src, std::size_t count, char* dest)
{
    // A word at a time: each is stored whole and the LF found in it without
    // a branch per byte, so a short line costs no library call. A run of
    // several words without LF goes to memchr and memcpy, faster on long
    // lines.
    std::size_t done = 0;
    for (int words = 0; count - done >= WORD_BYTES; ++words) {
        if (words == SHORT_RUN_WORDS) {
            const void* lf = std::memchr(src + done, '\n', count - done);
            std::size_t take = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - (src + done)) + 1
                                             : count - done;
            std::memcpy(dest + done, src + done, take);
            return done + take;
        }
        std::uint64_t w = load_word(src + done);
        store_word(dest + done, w);
        std::uint64_t lf = bytes_equal(w, '\n');
        if (lf != 0)
            return done + first_marked(lf) + 1;
        done += WORD_BYTES;
    }
    while (done < count) {
        char c = src[done];
        dest[done++] = c;
        if (c == '\n')
            break;
    }
    return done;
}

namespace {

// Just past the last LF in data[0, count), or 0 when there is none. A block
// of a word list ends a few bytes after its last LF, so this looks at few.
std::size_t past_last_lf(const char* data, std::size_t count)
{
    while (count > 0 && data[count - 1] != '\n')
        --count;
    return count;
}

}  // namespace

bool LineReader::open(const char* path)
{
    pos_ = end_ = lines_end_ = 0;
    ended_ = failed_ = false;
    return file_.open(path, "rt");
}

bool LineReader::fill()
{
    long n = file_.read(buffer_, sizeof buffer_);
    if (n <= 0) {
        ended_ = true;
        failed_ = n < 0;
        pos_ = end_ = lines_end_ = 0;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    lines_end_ = past_last_lf(buffer_, end_);
    return true;
}

ReadResult LineReader::read_line(char* buffer, std::size_t capacity, std::size_t* length)
{
    std::size_t room = capacity > 0 ? capacity - 1 : 0;
    // Most lines lie whole in the read buffer, an LF known to follow.
    if (pos_ < lines_end_ && lines_end_ - pos_ <= room) {
        std::size_t take = copy_through_lf(buffer_ + pos_, lines_end_ - pos_, buffer);
        pos_ += take;
        buffer[take] = '\0';
        *length = take;
        return ReadResult::Line;
    }
    std::size_t copied = 0;
    while (copied < room) {
        if (pos_ == end_ && (ended_ || !fill()))
            break;
        const char* src = buffer_ + pos_;
        std::size_t avail = std::min(end_ - pos_, room - copied);
        std::size_t take = copy_through_lf(src, avail, buffer + copied);
        copied += take;
        pos_ += take;
        if (buffer[copied - 1] == '\n') {
            buffer[copied] = '\0';
            *length = copied;
            return ReadResult::Line;
        }
    }
    *length = copied;
    if (copied > 0)
        buffer[copied] = '\0';
    if (failed_)
        return ReadResult::Failed;
    if (copied == 0)
        return ReadResult::End;
    return copied == room ? ReadResult::Partial : ReadResult::Line;
}

bool LineAppender::open(const char* name)
{
    used_ = 0;
    return file_.open(name, "at+");
}

// The buffer holds whole lines, or the start of a line that a later write
// goes on with: a line that does not fit is never split between it and the
// next write. final: nothing more of the line at its end is to come.
bool LineAppender::flush(bool final)
{
    std::size_t n = used_;
    used_ = 0;
    return n == 0 || file_.write(buffer_, n, final || buffer_[n - 1] == '\n');
}

bool LineAppender::append_line(const char* line, std::size_t length)
{
    if (length <= sizeof buffer_ - used_) {
        std::memcpy(buffer_ + used_, line, length);
        used_ += length;
        return true;
    }
    if (!flush(false))
        return false;
    if (length < sizeof buffer_) {
        std::memcpy(buffer_, line, length);
        used_ = length;
        return true;
    }
    return file_.write(line, length, line[length - 1] == '\n');
}

bool LineAppender::close()
{
    if (!file_.is_open())
        return true;
    bool flushed = flush(true);
    bool closed = file_.close();
    return flushed && closed;
}

bool LineAppender::abandon()
{
    used_ = 0;
    bool cut = file_.cut_back();
    file_.close();
    return cut;
}
