#include "split/block_reader.h"

#include "textfile/dos_text.h"

#include <cstring>

bool BlockReader::open(const char* path)
{
    pos_ = filled_ = 0;
    block_size_ = READ_BLOCK_SIZE;
    ended_ = in_long_ = after_cr_ = false;
    // Before the buffer a line end, as before any line; past the bytes read
    // anything that may be read, never a byte of the text.
    std::memset(space_, LF, SCAN_BEFORE);
    std::memset(buffer_ + WIDE_BLOCK_SIZE, 0, SCAN_AFTER);
    return file_.open(path);
}

Block BlockReader::piece(std::size_t size, bool ends_line)
{
    Block b;
    b.kind = BlockKind::LongPiece;
    b.data = buffer_ + pos_;
    b.size = size;
    b.ends_line = ends_line;
    b.after_cr = after_cr_;
    pos_ += size;
    after_cr_ = size > 0 ? b.data[size - 1] == CR : after_cr_;
    if (ends_line)
        in_long_ = after_cr_ = false;
    return b;
}

Block BlockReader::next()
{
    for (;;) {
        if (pos_ < filled_ && in_long_) {
            const void* lf = std::memchr(buffer_ + pos_, LF, filled_ - pos_);
            if (lf != nullptr)
                return piece(static_cast<std::size_t>(static_cast<const char*>(lf) - (buffer_ + pos_)) + 1, true);
            return piece(filled_ - pos_, false);
        }
        if (pos_ < filled_) {
            const std::size_t lf = last_lf(buffer_ + pos_, filled_ - pos_);
            const std::size_t whole = lf < filled_ - pos_ ? pos_ + lf + 1 : pos_;
            if (whole > pos_ || ended_) {
                Block b;
                b.kind = BlockKind::Lines;
                b.data = buffer_ + pos_;
                b.size = (ended_ ? filled_ : whole) - pos_;
                pos_ += b.size;
                return b;
            }
        }
        if (ended_) {
            if (in_long_)
                return piece(0, true);
            return Block();
        }
        // Keep what is left of a line at the start, and read on behind it.
        std::size_t kept = filled_ - pos_;
        if (kept > 0 && pos_ > 0)
            std::memmove(buffer_, buffer_ + pos_, kept);
        pos_ = 0;
        filled_ = kept;
        // A block narrowed since may have kept more than it holds now.
        if (kept >= block_size_) {
            in_long_ = true;
            return piece(kept, false);
        }
        long n = file_.read(buffer_ + filled_, block_size_ - filled_);
        if (n < 0) {
            pos_ = filled_ = 0;
            Block b;
            b.kind = BlockKind::Failed;
            return b;
        }
        if (n == 0)
            ended_ = true;
        filled_ += static_cast<std::size_t>(n);
        // The byte after the text must not pass for part of it.
        std::memset(buffer_ + filled_, 0, SCAN_AFTER);
    }
}
