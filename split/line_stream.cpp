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

bool LineReader::open(const char* path)
{
    pos_ = end_ = 0;
    ended_ = failed_ = false;
    return file_.open(path, "rt");
}

ReadResult LineReader::read_line(char* buffer, std::size_t capacity, std::size_t* length)
{
    std::size_t room = capacity > 0 ? capacity - 1 : 0;
    std::size_t copied = 0;
    while (copied < room) {
        if (pos_ == end_) {
            if (ended_)
                break;
            long n = file_.read(buffer_, sizeof buffer_);
            if (n <= 0) {
                ended_ = true;
                failed_ = n < 0;
                break;
            }
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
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

bool LineAppender::flush(bool final)
{
    std::size_t n = used_;
    used_ = 0;
    return n == 0 || file_.write(buffer_, n, final || buffer_[n - 1] == '\n');
}

bool LineAppender::append_line(const char* line, std::size_t length)
{
    if (used_ > 0) {
        std::size_t fill = std::min(length, sizeof buffer_ - used_);
        std::memcpy(buffer_ + used_, line, fill);
        used_ += fill;
        line += fill;
        length -= fill;
        if (used_ < sizeof buffer_)
            return true;
        if (!flush(false))
            return false;
    }
    std::size_t direct = length - length % sizeof buffer_;
    if (direct > 0 && !file_.write(line, direct, line[direct - 1] == '\n'))
        return false;
    std::memcpy(buffer_, line + direct, length - direct);
    used_ = length - direct;
    return true;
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
