// BlockReader: the In File in blocks of whole lines. What is left of a line
// at the end of a read is kept and read on with, so the lines of a block
// are whole; a line longer than the block comes in pieces.
#ifndef LEXICUT_SPLIT_BLOCK_READER_H
#define LEXICUT_SPLIT_BLOCK_READER_H

#include "split/line_scan.h"
#include "textfile/text_reader.h"

#include <cstddef>

// The most the In File is read at once, and the longest line that comes
// whole: a block's lines are gathered and written before the next read.
constexpr std::size_t READ_BLOCK_SIZE = 0x100000;
// The same in a wide block, read where blocks hold lines for many files (a
// shuffled list): each file is then written once for four times the lines.
// A sorted list stays narrow, and never touches the wide block's pages.
constexpr std::size_t WIDE_BLOCK_SIZE = 4 * READ_BLOCK_SIZE;

enum class BlockKind {
    Lines,        // whole lines; the last lacks its LF only where the input ends
    LongPiece,    // a piece of a line longer than the buffer
    End,          // no more text
    Failed,       // the read failed, error() says why (Reason::Interrupted when an
                  // interruption broke off a wait for input); what was left of a
                  // line is dropped
};

struct Block {
    BlockKind kind = BlockKind::End;
    const char* data = nullptr;  // may be read from SCAN_BEFORE before to SCAN_AFTER past
    std::size_t size = 0;
    bool ends_line = false;  // LongPiece: the piece ends the line (in its LF, or with the input)
    bool after_cr = false;   // LongPiece: the byte before it, of the same line, is a CR
};

class BlockReader {
public:
    bool open(const char* path);
    Block next();
    // Whether the reads from now on are of wide blocks.
    void read_wide(bool wide) { block_size_ = wide ? WIDE_BLOCK_SIZE : READ_BLOCK_SIZE; }
    // The bytes of the In File not read yet, -1 where that is not known.
    std::int64_t left_to_read() const { return file_.left_to_read(); }
    bool close() { return file_.close(); }
    const FileError& error() const { return file_.error(); }

private:
    Block piece(std::size_t size, bool ends_line);

    TextReader file_;
    char space_[SCAN_BEFORE + WIDE_BLOCK_SIZE + SCAN_AFTER];
    char* const buffer_ = space_ + SCAN_BEFORE;
    std::size_t block_size_ = READ_BLOCK_SIZE;
    std::size_t pos_ = 0;     // the first byte not yet handed out
    std::size_t filled_ = 0;  // the bytes of the buffer that hold text read
    bool ended_ = false;      // the text has ended
    bool in_long_ = false;    // handing out the pieces of a long line
    bool after_cr_ = false;   // the last piece handed out ended in CR
};

#endif
