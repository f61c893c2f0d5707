// The In File in blocks: whole lines, what is left of a line kept for the
// next read, a line longer than the buffer in pieces that say where it ends.
#include "split/block_reader.h"

#include "test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Holds its own copy of a block's bytes, so the blocks collected by read_all() can be compared and
// printed after the reader has moved on. The two flags default to false, which lets an expected
// block leave them out.
struct Handed {
    BlockKind kind;
    std::string bytes;
    bool ends_line = false;
    bool after_cr = false;
};

const char* kind_name(BlockKind k)
{
    switch (k) {
    case BlockKind::Lines: return "Lines";
    case BlockKind::LongPiece: return "LongPiece";
    case BlockKind::End: return "End";
    case BlockKind::Failed: return "Failed";
    }
    // Reached only by a value outside the four enumerators; with no default label, a compiler can
    // warn when a new kind is not handled.
    return "?";
}

std::string shown(const std::vector<Handed>& blocks)
{
    std::string s;
    for (const Handed& b : blocks) {
        s += std::string(kind_name(b.kind)) + "(" + std::to_string(b.bytes.size()) + " bytes";
        // Longer blocks show only their size, since a piece as long as the read buffer would swamp
        // the failure message.
        if (b.bytes.size() <= 40)
            s += " " + show_bytes(b.bytes);
        if (b.kind == BlockKind::LongPiece)
            s += std::string(b.ends_line ? ", ends" : "") + (b.after_cr ? ", after CR" : "");
        s += ") ";
    }
    return s;
}

// Everything the reader hands out, up to and with the End or the failure.
std::vector<Handed> read_all(BlockReader& reader)
{
    std::vector<Handed> got;
    for (;;) {
        Block b = reader.next();
        // The explicit size keeps NUL bytes, where building from a plain C string would stop at
        // the first one. A null data pointer is replaced by "", so a block with no bytes becomes
        // an empty string.
        Handed h{b.kind, std::string(b.data != nullptr ? b.data : "", b.size), false, false};
        // For the other kinds the flags stay false whatever the block holds, so the comparison
        // does not depend on them.
        if (b.kind == BlockKind::LongPiece) {
            h.ends_line = b.ends_line;
            h.after_cr = b.after_cr;
        }
        got.push_back(h);
        // The block is stored before this check, so End or Failed is the last element of the
        // result.
        if (b.kind != BlockKind::Lines && b.kind != BlockKind::LongPiece)
            return got;
        // Gives up after 101 blocks, so a reader that never reports End fails the comparison
        // instead of hanging the test.
        if (got.size() > 100)
            return got;
    }
}

// The vector comparison in the test below uses this for its elements.
bool operator==(const Handed& a, const Handed& b)
{
    return a.kind == b.kind && a.bytes == b.bytes && a.ends_line == b.ends_line && a.after_cr == b.after_cr;
}

TEST(BlockReader, HandsOutWholeLinesAndLongOnesInPieces)
{
    const std::size_t full = READ_BLOCK_SIZE;
    const std::string fill(full, 'L');
    // Exactly full bytes with the CR last, so the LF falls into the next piece, which must then
    // have after_cr set.
    const std::string fill_cr = std::string(full - 1, 'L') + "\r";
    struct ReaderCase {
        const char* name;
        std::string disk;
        std::vector<Handed> blocks;
    };
    // The boundary is full bytes with the line end included: full - 2 letters plus CR LF still
    // come as one Lines block, while full letters without an LF come as a LongPiece. A long line
    // cut off by the end of input is closed by an empty piece with ends_line set.
    const ReaderCase cases[] = {
        {"empty", "", {{BlockKind::End, ""}}},
        {"whole lines, mixed line ends", "apple\r\nBerry\n7up\r\n\r\n",
         {{BlockKind::Lines, "apple\r\nBerry\n7up\r\n\r\n"}, {BlockKind::End, ""}}},
        {"a last line without its LF comes apart", "abc\r\ndef",
         {{BlockKind::Lines, "abc\r\n"}, {BlockKind::Lines, "def"}, {BlockKind::End, ""}}},
        {"NULs are bytes like any other", "a\0b\r\n\0\r\n"s, {{BlockKind::Lines, "a\0b\r\n\0\r\n"s}, {BlockKind::End, ""}}},
        {"the end mark ends the text", "abc\r\n\x1A" "def\r\n", {{BlockKind::Lines, "abc\r\n"}, {BlockKind::End, ""}}},
        {"a line that just fits the buffer",
         std::string(full - 2, 'q') + "\r\nx\r\n",
         {{BlockKind::Lines, std::string(full - 2, 'q') + "\r\n"}, {BlockKind::Lines, "x\r\n"}, {BlockKind::End, ""}}},
        {"a line that just fits the buffer, kept from the read before",
         "\n" + std::string(full - 2, 'q') + "\r\n",
         {{BlockKind::Lines, "\n"}, {BlockKind::Lines, std::string(full - 2, 'q') + "\r\n"}, {BlockKind::End, ""}}},
        {"a line as long as the buffer, then its LF",
         fill + "\nnext\r\n",
         {{BlockKind::LongPiece, fill}, {BlockKind::LongPiece, "\n", true}, {BlockKind::Lines, "next\r\n"},
          {BlockKind::End, ""}}},
        {"the CR of a long line's CR LF ends a piece",
         fill_cr + "\n",
         {{BlockKind::LongPiece, fill_cr}, {BlockKind::LongPiece, "\n", true, true}, {BlockKind::End, ""}}},
        {"a long line that ends with the input",
         fill + "tail",
         {{BlockKind::LongPiece, fill}, {BlockKind::LongPiece, "tail"}, {BlockKind::LongPiece, "", true},
          {BlockKind::End, ""}}},
        {"two buffers and more of one line",
         fill + fill + "xy\r\nz",
         {{BlockKind::LongPiece, fill}, {BlockKind::LongPiece, fill}, {BlockKind::LongPiece, "xy\r\n", true},
          {BlockKind::Lines, "z"}, {BlockKind::End, ""}}},
    };
    ScopedTempDir dir;
    for (const ReaderCase& c : cases) {
        write_file(dir.file("in"), c.disk);
        // A new reader for each case, so nothing kept from the file before can reach this one.
        auto reader = std::make_unique<BlockReader>();
        ASSERT_TRUE(reader->open(dir.file("in").c_str())) << c.name;
        std::vector<Handed> got = read_all(*reader);
        EXPECT_TRUE(got == c.blocks) << c.name << "\n  expected " << shown(c.blocks) << "\n  actual   " << shown(got);
    }
}

// From a pipe the lines come as the writer sends them: every block still
// holds whole lines, and together they are the text.
TEST(BlockReader, PipeGivesWholeLinesAsTheyCome)
{
    SKIP_WITHOUT(Fixture::Fifo);
    // The cuts fall inside "Berry" and between a CR and its LF, so the reader has to join pieces
    // before it has a whole line.
    const std::vector<std::string> pieces = {"apple\r\nBer", "ry\r\n", "\r", "\n7up", "\r\nlast"};
    FedPipe pipe(pieces);
    auto reader = std::make_unique<BlockReader>();
    ASSERT_TRUE(reader->open(pipe.path().c_str()));
    std::vector<Handed> got = read_all(*reader);
    std::string text;
    // Leaves out the final element, which is checked after the loop. Writing i + 1 < size() avoids
    // subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        ASSERT_EQ(BlockKind::Lines, got[i].kind) << shown(got);
        // Only the block just before the End may lack an LF, because the text finishes with
        // "last".
        bool last = i + 2 == got.size();
        if (!last) {
            EXPECT_EQ('\n', got[i].bytes.back()) << shown(got);
        }
        text += got[i].bytes;
    }
    EXPECT_EQ(BlockKind::End, got.back().kind);
    EXPECT_TRUE(same_bytes("apple\r\nBerry\r\n\r\n7up\r\nlast", text));
    // Four means the End and at least three blocks before it. It is a lower bound because how the
    // pieces group into reads can vary.
    EXPECT_GE(got.size(), 4u) << "the lines came in several reads: " << shown(got);
}

TEST(BlockReader, OpenAndReadFailuresAreNotTheEnd)
{
    ScopedTempDir dir;
    auto reader = std::make_unique<BlockReader>();
    EXPECT_FALSE(reader->open(dir.file("missing").c_str()));
    EXPECT_EQ(Reason::System, reader->error().reason);
    EXPECT_FALSE(reader->open(bytes_of(dir.path()).c_str()));
#ifdef _WIN32
    EXPECT_EQ(Reason::System, reader->error().reason);  // the runtime opens no folder
#else
    EXPECT_EQ(Reason::Directory, reader->error().reason);
#endif

    SKIP_WITHOUT(Fixture::UnreadableFile);
    // Here open succeeds and the fault shows only at the first read, which must give Failed, so
    // that a broken read is not taken for the end of the file.
    ASSERT_TRUE(reader->open(unreadable_file().c_str()));
    EXPECT_EQ(BlockKind::Failed, reader->next().kind);
    EXPECT_EQ(Reason::System, reader->error().reason);
}

}  // namespace
