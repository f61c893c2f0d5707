/*
 * Tests two halves of a text layer against real files: a reader that hands out lines with CR LF
 * turned into LF, and an appender that turns LF back into CR LF. The table-driven tests write or
 * build each case, run it through a fresh reader or appender, and compare bytes, lengths and
 * results. The tests of refused files, failed reads and full devices check that trouble is
 * reported as such and not taken for a normal end.
 */
#include "split/line_stream.h"

#include "test_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// What one read_line call must give: its result, and the exact bytes after CR LF has become LF,
// without the closing NUL.
struct Piece {
    ReadResult result;
    std::string bytes;
};

// The capacity counts the closing NUL, so a piece holds at most capacity - 1 bytes.
struct ReaderCase {
    const char* name;
    std::string disk;
    std::size_t capacity;
    std::vector<Piece> pieces;  // what read_line returns, in order, before End
};

const char* result_name(ReadResult r)
{
    switch (r) {
    case ReadResult::Line: return "Line";
    case ReadResult::Partial: return "Partial";
    case ReadResult::End: return "End";
    case ReadResult::Failed: return "Failed";
    }
    return "?";
}

// copy_through_lf goes a word at a time and hands long runs to memchr: an
// LF at every position of the first words and far away, none at all, and
// the source at every offset of a word; nothing is written past count.
TEST(LineReader, CopyThroughLfStopsJustPastTheFirstLf)
{
    for (std::size_t lf_at : {0u, 1u, 6u, 7u, 8u, 9u, 15u, 16u, 31u, 32u, 33u, 40u, 100u, 999u, 5000u}) {
        // With count equal to lf_at the source holds no LF and all of it must be copied; with
        // lf_at + 1 the LF is the last byte; the larger counts put more bytes behind it.
        for (std::size_t count : {lf_at, lf_at + 1, lf_at + 9, lf_at + 64}) {
            for (std::size_t offset = 0; offset < 8; ++offset) {
                std::string src(offset, 'o');
                // Behind the first LF, positions divisible by 3 hold further ones, so a copy that
                // stops at a later LF is caught.
                for (std::size_t i = 0; i < count; ++i)
                    src.push_back(i == lf_at ? '\n' : i > lf_at && i % 3 == 0 ? '\n' : static_cast<char>('a' + i % 26));
                // Only the 16 marks from count onwards must survive. Bytes between the returned
                // length and count are not checked, so a copy may write whole words there.
                std::vector<char> dest(count + 16, '#');
                std::size_t n = copy_through_lf(src.data() + offset, count, dest.data());
                std::size_t want = lf_at < count ? lf_at + 1 : count;
                ASSERT_EQ(want, n) << lf_at << " " << count << "+" << offset;
                ASSERT_TRUE(same_bytes(src.substr(offset, want), std::string(dest.data(), n)));
                ASSERT_EQ(std::string(16, '#'), std::string(dest.data() + count, 16));
            }
        }
    }
}

TEST(LineReader, SplitsIntoLinesAndPieces)
{
    std::string long_line(5000, 'L');
    // With capacity 4 a call has room for 3 bytes: "abcdefg" comes as "abc", "def" and then "g"
    // with its LF. "abc" at the end of the input is still Partial, because the buffer is full
    // before the end is seen, while "def" with room to spare is a Line. The s suffix keeps
    // embedded NULs, and the end mark is a literal of its own because the hex escape would
    // otherwise take in "abc".
    const ReaderCase cases[] = {
        {"four lines", "apple\r\nBerry\r\n7up\r\n\r\n", 100,
         {{ReadResult::Line, "apple\n"}, {ReadResult::Line, "Berry\n"}, {ReadResult::Line, "7up\n"}, {ReadResult::Line, "\n"}}},
        {"last line without LF", "abc\r\ndef", 100, {{ReadResult::Line, "abc\n"}, {ReadResult::Line, "def"}}},
        {"NUL inside a line", "a\0b\r\n\0\r\n"s, 100, {{ReadResult::Line, "a\0b\n"s}, {ReadResult::Line, "\0\n"s}}},
        {"line longer than the capacity", "abcdefg\r\nh\n", 4,
         {{ReadResult::Partial, "abc"}, {ReadResult::Partial, "def"}, {ReadResult::Line, "g\n"}, {ReadResult::Line, "h\n"}}},
        {"LF just past the capacity", "abc\n", 4, {{ReadResult::Partial, "abc"}, {ReadResult::Line, "\n"}}},
        {"input ends at the capacity", "abc", 4, {{ReadResult::Partial, "abc"}}},
        {"line across stream buffers", long_line + "\r\nx\r\n", 1 << 20,
         {{ReadResult::Line, long_line + "\n"}, {ReadResult::Line, "x\n"}}},
        {"empty input", "", 100, {}},
        {"end mark first", "\x1A" "abc\r\n", 100, {}},
    };
    ScopedTempDir dir;
    for (const ReaderCase& c : cases) {
        write_file(dir.file("in"), c.disk);
        LineReader reader;
        ASSERT_TRUE(reader.open(dir.file("in").c_str())) << c.name;
        std::vector<char> buf(c.capacity, '#');
        for (const Piece& want : c.pieces) {
            std::size_t length = 0;
            ReadResult got = reader.read_line(buf.data(), buf.size(), &length);
            EXPECT_STREQ(result_name(want.result), result_name(got)) << c.name;
            // Must stop the test on failure, since the next checks read length bytes and then
            // buf[length].
            ASSERT_LT(length, c.capacity) << c.name;
            EXPECT_TRUE(same_bytes(want.bytes, std::string(buf.data(), length))) << c.name;
            EXPECT_EQ('\0', buf[length]) << c.name;
        }
        // At the end the buffer is left as it was.
        std::vector<char> before = buf;
        // Starts at a value no End may leave, so the 0 below shows that read_line set it.
        std::size_t length = 99;
        EXPECT_STREQ("End", result_name(reader.read_line(buf.data(), buf.size(), &length))) << c.name;
        EXPECT_EQ(0u, length) << c.name;
        EXPECT_TRUE(before == buf) << c.name;
        // End is lasting: asking again gives End once more.
        EXPECT_STREQ("End", result_name(reader.read_line(buf.data(), buf.size(), &length))) << c.name;
    }
}

TEST(LineReader, OpenFailsForMissingFilesAndFolders)
{
    ScopedTempDir dir;
    LineReader reader;
    EXPECT_FALSE(reader.open(dir.file("missing").c_str()));
    EXPECT_FALSE(reader.open(bytes_of(dir.path()).c_str()));
}

TEST(LineReader, ReadFailureIsNotTheEnd)
{
    SKIP_WITHOUT(Fixture::UnreadableFile);
    LineReader reader;
    // The open succeeds here; the trouble shows only at the first read.
    ASSERT_TRUE(reader.open(unreadable_file().c_str()));
    char buf[64];
    std::size_t length = 99;
    EXPECT_STREQ("Failed", result_name(reader.read_line(buf, sizeof buf, &length)));
    EXPECT_EQ(0u, length);
}

// Gives -1 on failure. Cast to std::size_t by the caller, that becomes the largest value, which
// matches no line end, so a missing file fails the check.
long long size_of(const std::string& path)
{
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

// Whatever is on disk before the close ends at a line end: no write holds
// part of a short line, whatever the sizes, and the close writes the rest.
TEST(LineAppender, WritesOnlyWholeLinesUntilTheClose)
{
    const std::size_t full = GROUP_BUFFER_SIZE;
    struct AppenderCase {
        const char* name;
        std::vector<std::string> lines;
    };
    // Sizes are chosen around GROUP_BUFFER_SIZE, and each LF adds a CR on disk: full - 1 letters
    // and an LF are full bytes in memory but full + 1 in the file.
    const AppenderCase cases[] = {
        {"short lines", {"apple\n", "apricot\n", "\n"}},
        {"lines that fill the buffer exactly", {std::string(full - 6, 'a') + "\n", "apple\n"}},
        {"a line that no longer fits", {std::string(full - 6, 'a') + "\n", "apple\n", "avocado\n"}},
        {"a line as long as the buffer", {"apple\n", std::string(full - 1, 'b') + "\n", "cherry\n"}},
        {"lines of every size", {std::string(4095, 'a') + "\n", std::string(100000, 'b') + "\n",
                                 std::string(50000, 'c') + "\n", "c\0d\n"s, std::string(300000, 'e') + "\n"}},
        {"last line without LF", {"apple\n", "tail"}},
    };
    for (const AppenderCase& c : cases) {
        ScopedTempDir dir;
        std::string name = dir.file("a.txt");
        std::string expected;
        // Sizes the file may have between appends. The first case gives 0, 7, 16 and 18; 0 is
        // allowed because everything may still be in the buffer.
        std::vector<std::size_t> line_ends = {0};
        LineAppender out;
        ASSERT_TRUE(out.open(name.c_str())) << c.name;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(out.append_line(line.data(), line.size())) << c.name;
            for (char ch : line)
                expected += ch == '\n' ? "\r\n" : std::string(1, ch);
            line_ends.push_back(expected.size());
            long long on_disk = size_of(name);
            // Any earlier line end will do, since the appender is free to hold back whole lines.
            EXPECT_NE(line_ends.end(), std::find(line_ends.begin(), line_ends.end(), static_cast<std::size_t>(on_disk)))
                << c.name << ": " << on_disk << " bytes on disk";
        }
        EXPECT_TRUE(out.close()) << c.name;
        EXPECT_TRUE(same_bytes(expected, read_file(name))) << c.name;
    }
}

// A write refused on closing is a failure too, not only one during the append.
TEST(LineAppender, FullDiskFailsTheAppendOrTheClose)
{
    SKIP_WITHOUT(Fixture::FullDevice);
    LineAppender short_line;
    ASSERT_TRUE(short_line.open(full_device().c_str()));
    // Succeeds because the line fits in the buffer and nothing has been written yet; the refusal
    // comes with the close.
    EXPECT_TRUE(short_line.append_line("apple\n", 6));
    EXPECT_FALSE(short_line.close());

    // One byte more than the buffer holds, so the append itself has to write and meets the full
    // device.
    std::string line(GROUP_BUFFER_SIZE + 1, 'a');
    LineAppender long_line;
    ASSERT_TRUE(long_line.open(full_device().c_str()));
    EXPECT_FALSE(long_line.append_line(line.data(), line.size()));
    long_line.close();
}

TEST(LineAppender, OpenFailsForReadOnlyFilesAndFolders)
{
    ScopedTempDir dir;
    write_file(dir.file("a.txt"), "x\r\n\x1A");
    make_read_only(dir.file("a.txt"));
    fs::create_directory(dir.path() / "errors.txt");
    LineAppender out;
    EXPECT_FALSE(out.open(dir.file("a.txt").c_str()));
    // A refused open leaves the file untouched, its end mark included.
    EXPECT_TRUE(same_bytes("x\r\n\x1A", read_file(dir.file("a.txt"))));
    EXPECT_FALSE(out.open(dir.file("errors.txt").c_str()));
}

}  // namespace
