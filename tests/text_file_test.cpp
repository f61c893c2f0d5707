#include "textfile/text_file.h"

#include "split_model.h"
#include "test_support.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct ReadCase {
    const char* name;
    std::string disk;       // bytes of the file
    std::string delivered;  // what reading it must deliver
};

std::string many_short_lines()
{
    std::string s;
    for (int i = 0; i < 3000; ++i)
        s += "x" + std::to_string(i % 10) + "\r\n";
    return s;
}

const std::vector<ReadCase>& read_cases()
{
    static const std::vector<ReadCase> cases = {
        {"CR LF pairs", "abc\r\ndef\r\n", "abc\ndef\n"},
        {"lone CR stays", "abc\rdef\n", "abc\rdef\n"},
        {"end mark ends the text", "abc\n\x1A" "def\n", "abc\n"},
        {"end mark first", "\x1A" "abc\r\n", ""},
        {"CR last byte", "abc\r", "abc\r"},
        {"CR before end mark", "abc\r\x1A\n", "abc\r"},
        {"CR CR LF", "\r\r\n\r", "\r\n\r"},
        {"only CRs", "\r\r\r\r\r", "\r\r\r\r\r"},
        {"NUL bytes", "\0a\r\n\0"s, "\0a\n\0"s},
        {"pairs across every chunk edge", many_short_lines(), model_crlf_to_lf(many_short_lines())},
        {"empty", "", ""},
    };
    return cases;
}

std::string read_all(TextFile& file, std::size_t chunk)
{
    std::string text;
    std::vector<char> buf(chunk);
    for (;;) {
        long n = file.read(buf.data(), chunk);
        EXPECT_GE(n, 0);
        if (n <= 0)
            break;
        EXPECT_LE(static_cast<std::size_t>(n), chunk);
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    // The end stays the end.
    EXPECT_EQ(0, file.read(buf.data(), chunk));
    return text;
}

const std::size_t CHUNKS[] = {1, 2, 3, 4, 5, 7, 64, 4095, 4096, 4097, 8192};

TEST(TextFileRead, DeliversTheSameTextWhateverTheChunkSize)
{
    ScopedTempDir dir;
    for (const ReadCase& c : read_cases()) {
        write_file(dir.file("in"), c.disk);
        for (std::size_t chunk : CHUNKS) {
            TextFile file;
            ASSERT_TRUE(file.open(dir.file("in").c_str(), "rt"));
            EXPECT_TRUE(same_bytes(c.delivered, read_all(file, chunk))) << c.name << ", chunks of " << chunk;
            EXPECT_TRUE(file.close());
        }
    }
}

// A pipe cannot step back, so the byte after a closing CR is held. The
// writer's pauses make the reads end where the pieces end.
TEST(TextFileRead, PipeDeliversTheSameTextAsAFile)
{
    struct PipeCase {
        std::vector<std::string> pieces;
        std::string delivered;
    };
    const PipeCase cases[] = {
        {{"ab\r", "\ncd\r\n"}, "ab\ncd\n"},
        {{"ab", "\r", "\n", "cd\r", "x"}, "ab\ncd\rx"},
        {{"\r", "\r", "\n"}, "\r\n"},
        {{"ab\r", "\x1A" "cd\n"}, "ab\r"},
        {{"ab\r"}, "ab\r"},
        {{"ab\n", "\x1A", "more\n"}, "ab\n"},
    };
    for (const PipeCase& c : cases) {
        for (std::size_t chunk : {std::size_t(1), std::size_t(4096)}) {
            FedPipe pipe(c.pieces);
            TextFile file;
            ASSERT_TRUE(file.open(pipe.path().c_str(), "rt"));
            EXPECT_TRUE(same_bytes(c.delivered, read_all(file, chunk))) << "chunks of " << chunk;
            file.close();
        }
    }
}

// Text appended to the file after it was opened is not read, nor is the
// space left by a trailing end mark cut meanwhile: the reading ends.
TEST(TextFileRead, StopsAtTheSizeSeenOnOpening)
{
    ScopedTempDir dir;
    std::string big(5000, 'a');
    const ReadCase cases[] = {
        {"short", "a1\r\na2\r\n", "a1\na2\n"},
        {"trailing end mark", "a1\r\na2\r\n\x1A", "a1\na2\n"},
        {"longer than a chunk", big + "\r\n" + big + "\r\n\x1A", big + "\n" + big + "\n"},
    };
    for (const ReadCase& c : cases) {
        write_file(dir.file("a.txt"), c.disk);
        TextFile in;
        ASSERT_TRUE(in.open(dir.file("a.txt").c_str(), "rt"));
        char first[4];
        long n = in.read(first, sizeof first);
        ASSERT_GT(n, 0);
        TextFile out;
        ASSERT_TRUE(out.open(dir.file("a.txt").c_str(), "at+"));
        ASSERT_TRUE(out.write("zz\n", 3, true));
        ASSERT_TRUE(out.close());
        std::string text(first, static_cast<std::size_t>(n));
        text += read_all(in, 4096);
        EXPECT_TRUE(same_bytes(c.delivered, text)) << c.name;
    }
}

// A file cut short by someone else while it is read ends before the size
// it had on opening: the bytes that went missing are a failed read, not the
// end of the text. What was there is delivered up to the cut.
TEST(TextFileRead, AFileCutShortWhileReadIsAFailedRead)
{
    ScopedTempDir dir;
    std::string disk;
    for (int i = 0; i < 1000; ++i)
        disk += "line " + std::to_string(i % 10) + "\r\n";  // 8,000 bytes
    for (std::uintmax_t cut : {std::uintmax_t{5003}, std::uintmax_t{100}, std::uintmax_t{0}}) {
        write_file(dir.file("in"), disk);
        TextFile file;
        ASSERT_TRUE(file.open(dir.file("in").c_str(), "rt"));
        // 100 bytes of the file are read, 88 after translation.
        char buf[100];
        long n = file.read(buf, sizeof buf);
        ASSERT_EQ(88, n);
        std::string text(buf, static_cast<std::size_t>(n));
        fs::resize_file(path_of(dir.file("in")), cut);
        while ((n = file.read(buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(-1, n) << "cut to " << cut;
        EXPECT_TRUE(same_bytes(model_crlf_to_lf(disk.substr(0, std::max<std::uintmax_t>(cut, 100))), text))
            << "cut to " << cut;
        file.close();
    }
}

TEST(TextFileRead, FailedReadIsReportedNotTakenForTheEnd)
{
    SKIP_WITHOUT(Fixture::UnreadableFile);
    TextFile file;
    ASSERT_TRUE(file.open(unreadable_file().c_str(), "rt"));
    char buf[4096];
    EXPECT_EQ(-1, file.read(buf, sizeof buf));
    EXPECT_EQ(-1, file.read(buf, sizeof buf));
}

TEST(TextFileOpen, RefusesWhatCannotBeReadOrAppendedTo)
{
    ScopedTempDir dir;
    write_file(dir.file("ro.txt"), "keep\r\n\x1A");
    make_read_only(dir.file("ro.txt"));
    fs::create_directory(dir.path() / "sub");
    TextFile file;
    EXPECT_FALSE(file.open(dir.file("missing").c_str(), "rt"));
    EXPECT_FALSE(file.open(dir.file("sub").c_str(), "rt"));
    EXPECT_FALSE(file.open(dir.file("sub").c_str(), "at+"));
    // Read-only means read-only for root as well, and the file is untouched.
    EXPECT_FALSE(file.open(dir.file("ro.txt").c_str(), "at+"));
    EXPECT_TRUE(same_bytes("keep\r\n\x1A", read_file(dir.file("ro.txt"))));
    EXPECT_FALSE(file.open(dir.file("new.txt").c_str(), "w"));
    EXPECT_FALSE(file.open(dir.file("new.txt").c_str(), "rb"));
    EXPECT_FALSE(fs::exists(dir.path() / "new.txt"));
}

struct AppendCase {
    const char* name;
    bool exists;
    std::string before;
    std::string after;  // after appending "apple\n"
};

TEST(TextFileAppend, CutsTheTrailingEndMarksKeepsLinesApartAndStoresCrLf)
{
    // Runs of marks shorter and longer than a look at the end takes, and
    // one that fills the file.
    const std::string marks(5000, '\x1A');
    const AppendCase cases[] = {
        {"new file", false, "", "apple\r\n"},
        {"empty file", true, "", "apple\r\n"},
        {"end mark after the text", true, "x\r\n\x1A", "x\r\napple\r\n"},
        {"two end marks", true, "x\r\n\x1A\x1A", "x\r\napple\r\n"},
        {"5,000 end marks", true, "x\r\n" + marks, "x\r\napple\r\n"},
        {"end mark inside stays", true, "x\x1Ay\r\n", "x\x1Ay\r\napple\r\n"},
        {"only an end mark", true, "\x1A", "apple\r\n"},
        {"only end marks, many", true, marks, "apple\r\n"},
        {"no line end before", true, "x", "x\r\napple\r\n"},
        {"a lone CR before", true, "x\r", "x\r\r\napple\r\n"},
        {"LF alone before", true, "x\n", "x\napple\r\n"},
        {"end marks behind a line without its end", true, "x\x1A\x1A", "x\r\napple\r\n"},
        {"end marks behind a line of them and its end", true, "\x1A\r\n\x1A", "\x1A\r\napple\r\n"},
    };
    for (const AppendCase& c : cases) {
        ScopedTempDir dir;
        if (c.exists)
            write_file(dir.file("a.txt"), c.before);
        TextFile file;
        ASSERT_TRUE(file.open(dir.file("a.txt").c_str(), "at+")) << c.name;
        EXPECT_TRUE(file.write("apple\n", 6, true)) << c.name;
        EXPECT_TRUE(file.close()) << c.name;
        EXPECT_TRUE(same_bytes(c.after, read_file(dir.file("a.txt")))) << c.name;
    }
}

// Cutting back on request takes out what was stored of a line that was
// not finished, and nothing that was: whole lines, lines the caller said it
// ended, the end marks cut on opening. A CR LF that kept the file's last
// line apart goes with the piece, and comes back before the next text.
TEST(TextFileAppend, CutBackLeavesTheLastWholeLine)
{
    struct Write {
        std::string data;
        bool ends_line;
    };
    struct CutCase {
        const char* name;
        std::string before;
        std::vector<Write> writes;
        std::string after_cut;
        std::vector<Write> then = {};  // written after the cut
        std::string after = "";        // when there are such writes
    };
    const std::string xs(70000, 'x'), ys(70000, 'y');
    const std::vector<CutCase> cases = {
        {"a line in pieces", "old\r\n", {{"ab", false}, {"cd", false}}, "old\r\n"},
        {"whole lines stay, the piece goes", "old\r\n", {{"one\ntwo\nth", false}}, "old\r\none\r\ntwo\r\n"},
        {"pieces over several calls, the line ends in the last", "old\r\n",
         {{"one\nt", false}, {"wo", false}, {"\nthr", false}}, "old\r\none\r\ntwo\r\n"},
        {"a line the caller ended stays", "old\r\n", {{"one", true}, {"tw", false}}, "old\r\none"},
        {"longer than a write", "old\r\n", {{xs + "\n" + ys, false}}, "old\r\n" + xs + "\r\n"},
        {"a long line in pieces", "old\r\n", {{xs, false}, {ys, false}}, "old\r\n"},
        {"nothing written: the end marks stay cut", "old\r\n\x1A\x1A", {}, "old\r\n"},
        {"all of it whole", "old\r\n", {{"one\n", false}}, "old\r\none\r\n"},
        {"the CR LF before the line goes with it", "old", {{"ab", false}}, "old", {{"cd\n", true}},
         "old\r\ncd\r\n"},
        {"the CR LF stays before a whole line", "old", {{"ab\n", true}, {"cd", false}}, "old\r\nab\r\n",
         {{"ef\n", true}}, "old\r\nab\r\nef\r\n"},
        {"a new file goes back to empty", "", {{"ab", false}}, ""},
    };
    for (const CutCase& c : cases) {
        ScopedTempDir dir;
        write_file(dir.file("a.txt"), c.before);
        TextFile file;
        ASSERT_TRUE(file.open(dir.file("a.txt").c_str(), "at+")) << c.name;
        for (const Write& w : c.writes)
            ASSERT_TRUE(file.write(w.data.data(), w.data.size(), w.ends_line)) << c.name;
        EXPECT_TRUE(file.cut_back()) << c.name;
        EXPECT_TRUE(same_bytes(c.after_cut, read_file(dir.file("a.txt")))) << c.name;
        for (const Write& w : c.then)
            ASSERT_TRUE(file.write(w.data.data(), w.data.size(), w.ends_line)) << c.name;
        EXPECT_TRUE(file.close()) << c.name;
        if (!c.then.empty()) {
            EXPECT_TRUE(same_bytes(c.after, read_file(dir.file("a.txt")))) << c.name;
        }
    }
}

// Another writer has been at the file since: its size is not the one this
// file left, and nothing is cut.
TEST(TextFileAppend, CutBackLeavesAFileThatSomeoneElseWroteTo)
{
    ScopedTempDir dir;
    write_file(dir.file("a.txt"), "old\r\n");
    TextFile mine, other;
    ASSERT_TRUE(mine.open(dir.file("a.txt").c_str(), "at+"));
    ASSERT_TRUE(mine.write("ab", 2, false));
    ASSERT_TRUE(other.open(dir.file("a.txt").c_str(), "at+"));
    ASSERT_TRUE(other.write("zz\n", 3, true));
    EXPECT_TRUE(other.close());
    EXPECT_TRUE(mine.cut_back());
    EXPECT_TRUE(mine.close());
    EXPECT_TRUE(same_bytes("old\r\nab\r\nzz\r\n", read_file(dir.file("a.txt"))));
}

TEST(TextFileAppend, EveryWriteGoesToTheEnd)
{
    ScopedTempDir dir;
    TextFile one, two;
    ASSERT_TRUE(one.open(dir.file("a.txt").c_str(), "at+"));
    ASSERT_TRUE(two.open(dir.file("a.txt").c_str(), "at+"));
    EXPECT_TRUE(one.write("1\n", 2, true));
    EXPECT_TRUE(two.write("2\r\n", 3, true));
    EXPECT_TRUE(one.write("3", 1, true));
    EXPECT_TRUE(one.close());
    EXPECT_TRUE(two.close());
    EXPECT_TRUE(same_bytes("1\r\n2\r\r\n3", read_file(dir.file("a.txt"))));
}

TEST(TextFileAppend, LongTextWithManyLineEnds)
{
    ScopedTempDir dir;
    std::string memory, disk;
    for (int i = 0; i < 3000; ++i) {
        memory += std::string(i % 7, 'q') + "\n" + std::string(i % 5000, 'w');
        disk += std::string(i % 7, 'q') + "\r\n" + std::string(i % 5000, 'w');
    }
    TextFile file;
    ASSERT_TRUE(file.open(dir.file("a.txt").c_str(), "at+"));
    EXPECT_TRUE(file.write(memory.data(), memory.size(), true));
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(same_bytes(disk, read_file(dir.file("a.txt"))));
}

// Offsets past 2 GiB, beyond a 32-bit long (as on Windows): the end mark of
// a large file is still found and cut. Most file systems keep the file
// sparse, so it costs little room.
TEST(TextFileAppend, CutsTheEndMarkOfAFileLargerThanTwoGiB)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    const std::uintmax_t size = (std::uintmax_t{1} << 31) + 4;
    write_file(name, "");
    fs::resize_file(path_of(name), size - 1);
    {
        std::ofstream out(path_of(name), std::ios::binary | std::ios::app);
        out << '\x1A';
    }
    ASSERT_EQ(size, fs::file_size(path_of(name)));
    TextFile file;
    ASSERT_TRUE(file.open(name.c_str(), "at+"));
    EXPECT_TRUE(file.write("apple\n", 6, true));
    EXPECT_TRUE(file.close());
    // The text before the mark, NUL bytes, ends in no LF: a CR LF keeps the
    // line apart.
    EXPECT_EQ(size - 1 + 2 + 7, fs::file_size(path_of(name)));
    std::ifstream in(path_of(name), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - 2));
    std::string tail(16, '?');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_TRUE(same_bytes("\0\r\napple\r\n"s, tail));
}

TEST(TextFileAppend, FullDiskFailsTheWrite)
{
    SKIP_WITHOUT(Fixture::FullDevice);
    TextFile file;
    ASSERT_TRUE(file.open(full_device().c_str(), "at+"));
    EXPECT_FALSE(file.write("apple\n", 6, true));
    file.close();
}

}  // namespace
