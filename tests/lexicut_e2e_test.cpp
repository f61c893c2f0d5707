// End-to-end: the built tool run in a fresh folder, with its standard
// output, standard error, exit status and every file compared byte for byte.
#include "split_case.h"
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifndef LEXICUT_BANNER_VERSION
#error "LEXICUT_BANNER_VERSION is the project's major and minor version"
#endif

namespace {

using namespace std::string_literals;

const std::string USAGE = "\n\n-*- Lexicut " LEXICUT_BANNER_VERSION " -*-\n"
                          "\nText Dictionary to ABC set Splitter\n"
                          "\nUsage: lexicut.com SrcFile\n"
                          "\ncomplains_n_suggestions direct to lexicut@example.org\n\n";

TEST(Usage, HelpSwitchesAndWrongArgumentCountsShowTheScreen)
{
    const std::vector<std::vector<std::string>> arg_lists = {
        {}, {"?"}, {"/?"}, {"-?"}, {"/h"}, {"/H"}, {"-h"}, {"-H"},
        {IN_NAME, IN_NAME}, {"apple", "Berry", "7up"}, {"-h", IN_NAME},
    };
    for (const auto& args : arg_lists) {
        ScopedTempDir dir;
        write_file(dir.file(IN_NAME), "apple\r\n");
        ToolRun run = run_tool(args, dir.path());
        std::string shown = args.empty() ? "(none)" : args[0] + " ... (" + std::to_string(args.size()) + ")";
        EXPECT_TRUE(same_bytes(USAGE, run.out)) << shown;
        EXPECT_EQ("", run.err) << shown;
        EXPECT_EQ(0, run.status) << shown;
        EXPECT_TRUE(same_files({{IN_NAME, "apple\r\n"}}, read_folder(dir.path()))) << shown;
    }
}

TEST(Usage, NearMissesAreTakenAsPaths)
{
    for (const std::string arg : {"/help", "-help", "--help", "-h1", "/HELP", ""}) {
        ScopedTempDir dir;
        ToolRun run = run_tool({arg}, dir.path());
        EXPECT_TRUE(same_bytes(fatal("Can't Open In File [" + arg + "]"), run.out)) << arg;
        EXPECT_TRUE(says_why(run.out, run.err)) << arg;
        EXPECT_EQ(254, run.status) << arg;
        EXPECT_TRUE(read_folder(dir.path()).empty()) << arg;
    }
}

TEST(Split, LinesGoToTheirFilesAsDosText)
{
    const std::vector<SplitCase> cases = {
        {"four lines", "apple\r\nBerry\r\n7up\r\n\r\n", {}, {}, total(4), 0,
         {{"a.txt", "apple\r\n"}, {"b.txt", "Berry\r\n"}, {"errors.txt", "7up\r\n\r\n"}}},
        {"both cases, in order", "apple\r\nApple\r\nZebra\r\nzoo\r\nAvocado\r\n", {}, {}, total(5), 0,
         {{"a.txt", "apple\r\nApple\r\nAvocado\r\n"}, {"z.txt", "Zebra\r\nzoo\r\n"}}},
        {"empty In File", "", {}, {}, total(0), 0, {}},
        {"LF line ends are stored as CR LF", "apple\nBerry\n", {}, {}, total(2), 0,
         {{"a.txt", "apple\r\n"}, {"b.txt", "Berry\r\n"}}},
        {"an empty line first, its LF alone", "\napple\n", {}, {}, total(2), 0,
         {{"errors.txt", "\r\n"}, {"a.txt", "apple\r\n"}}},
        {"upper quarter of the code page",
         "\xC0\xE1\r\n\xE0\xE1\r\n\xDF\r\n\xFF\r\n\xA8\xE6\r\n\xB8\r\n\xC6\xF3\xEA\r\n\x80\r\n", {}, {}, total(8), 0,
         {{"01.txt", "\xC0\xE1\r\n\xE0\xE1\r\n"},
          {"32.txt", "\xDF\r\n\xFF\r\n"},
          {"07.txt", "\xC6\xF3\xEA\r\n"},
          {"errors.txt", "\xA8\xE6\r\n\xB8\r\n\x80\r\n"}}},
        {"lone CR stays in the line", "abc\rdef\n", {}, {}, total(1), 0, {{"a.txt", "abc\rdef\r\n"}}},
        {"CR LF in the line is not merged", "abc\r\r\n", {}, {}, total(1), 0, {{"a.txt", "abc\r\r\n"}}},
        {"end mark ends the input", "abc\r\n\x1A" "def\r\n", {}, {}, total(1), 0, {{"a.txt", "abc\r\n"}}},
        {"end mark first", "\x1A" "abc\r\n", {}, {}, total(0), 0, {}},
        {"last byte CR", "abc\r", {}, {}, total(1), 0, {{"a.txt", "abc\r"}}},
        {"last line without a line end", "abc\r\nade", {}, {}, total(2), 0, {{"a.txt", "abc\r\nade"}}},
        {"appends behind what the files hold, cutting their end marks",
         "apple\r\n2\r\nquince\r\n",
         {{"a.txt", "x\r\n\x1A"}, {"errors.txt", "1\r\n\x1A\x1A"}, {"q.txt", "q\x1Aq"}},
         {}, total(3), 0,
         {{"a.txt", "x\r\napple\r\n"}, {"errors.txt", "1\r\n2\r\n"}, {"q.txt", "q\x1Aq\r\nquince\r\n"}}},
        // A NUL does not end the line: all of it is written, line end too.
        {"NUL bytes inside lines", "ab\0cd\r\n\0x\r\nq\0\r\n"s, {}, {}, total(3), 0,
         {{"a.txt", "ab\0cd\r\n"s}, {"errors.txt", "\0x\r\n"s}, {"q.txt", "q\0\r\n"s}}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// Whatever a file of the set ends in, the lines appended to it begin on a
// line of their own, in front of every end mark.
TEST(Split, AppendedLinesBeginOnALineOfTheirOwn)
{
    const std::string marks(121, '\x1A');
    const std::vector<SplitCase> cases = {
        {"last line without a line end", "apple\r\n", {{"a.txt", "yak"}}, {}, total(1), 0,
         {{"a.txt", "yak\r\napple\r\n"}}},
        {"a lone CR is no line end", "apple\r\n", {{"a.txt", "yak\r"}}, {}, total(1), 0,
         {{"a.txt", "yak\r\r\napple\r\n"}}},
        {"one CR LF for all the lines of the run", "apple\r\nant\r\n", {{"a.txt", "yak"}}, {}, total(2), 0,
         {{"a.txt", "yak\r\napple\r\nant\r\n"}}},
        {"end mark behind a last line without a line end", "apple\r\n", {{"a.txt", "yak\x1A"}}, {}, total(1), 0,
         {{"a.txt", "yak\r\napple\r\n"}}},
        {"121 end marks of padding", "apple\r\n", {{"a.txt", "old\r\n" + marks}}, {}, total(1), 0,
         {{"a.txt", "old\r\napple\r\n"}}},
        {"more end marks than one look at the end takes", "apple\r\n",
         {{"a.txt", "old\r\n" + std::string(10000, '\x1A')}}, {}, total(1), 0, {{"a.txt", "old\r\napple\r\n"}}},
        {"nothing but end marks", "apple\r\n", {{"a.txt", marks}}, {}, total(1), 0, {{"a.txt", "apple\r\n"}}},
        {"a mark inside stays, the marks at the end go", "apple\r\n", {{"a.txt", "o\x1Ald\r\n\x1A\x1A"}}, {},
         total(1), 0, {{"a.txt", "o\x1Ald\r\napple\r\n"}}},
        {"empty file", "apple\r\n", {{"a.txt", ""}}, {}, total(1), 0, {{"a.txt", "apple\r\n"}}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// A dictionary whose last line has no line end, and then another: the two
// entries stay two lines.
TEST(Split, ALastLineWithoutLineEndStaysApartFromTheNextRun)
{
    ScopedTempDir dir;
    write_file(dir.file("one.dic"), "apple\r\nyak");
    write_file(dir.file("two.dic"), "yeti\r\n");
    ToolRun first = run_tool({"one.dic"}, dir.path());
    ToolRun second = run_tool({"two.dic"}, dir.path());
    EXPECT_TRUE(same_bytes(total(2), first.out));
    EXPECT_TRUE(same_bytes(total(1), second.out));
    Files files = read_folder(dir.path());
    EXPECT_TRUE(same_bytes("yak\r\nyeti\r\n", files["y.txt"]));
    EXPECT_TRUE(same_bytes("apple\r\n", files["a.txt"]));
}

// A line longer than the line buffer stays one line in one file.
TEST(Split, LongLinesStayWhole)
{
    const std::size_t capacity = 1048575;  // the line buffer less its NUL
    std::string at_capacity(capacity, 'a');
    std::string over(3 * 1048576 + 17, 'b');
    std::string just_under(capacity - 1, 'c');
    const std::vector<SplitCase> cases = {
        {"line of 1,048,575 bytes and LF", at_capacity + "\n", {}, {}, total(1), 0,
         {{"a.txt", at_capacity + "\r\n"}}},
        {"line of 1,048,575 bytes, CR LF", at_capacity + "\r\n", {}, {}, total(1), 0,
         {{"a.txt", at_capacity + "\r\n"}}},
        {"line that fills the buffer with its LF", just_under + "\r\n7\r\n", {}, {}, total(2), 0,
         {{"c.txt", just_under + "\r\n"}, {"errors.txt", "7\r\n"}}},
        {"three MiB line among short ones", "zoo\r\n" + over + "\r\nzap", {}, {}, total(3), 0,
         {{"z.txt", "zoo\r\nzap"}, {"b.txt", over + "\r\n"}}},
        {"long last line without LF", at_capacity + "a", {}, {}, total(1), 0, {{"a.txt", at_capacity + "a"}}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

TEST(Split, FailuresStopTheRunWithTheirMessageAndStatus)
{
    const std::vector<SplitCase> cases = {
        // Tests run as root: read-only must hold for root too.
        {"read-only Out File", "7up\r\nbanana\r\napple\r\nzoo\r\n", {{"a.txt", "old\r\n\x1A"}},
         [](const fs::path& d) { make_read_only(file_in(d, "a.txt")); },
         fatal("Can't Open Out File [a.txt]"), 251,
         {{"errors.txt", "7up\r\n"}, {"b.txt", "banana\r\n"}, {"a.txt", "old\r\n\x1A"}}},
        {"read-only Err File", "apple\r\n-\r\n", {{"errors.txt", ""}},
         [](const fs::path& d) { make_read_only(file_in(d, "errors.txt")); },
         fatal("Can't Open Err File [errors.txt]"), 253, {{"a.txt", "apple\r\n"}, {"errors.txt", ""}}},
        {"folder named errors.txt", "apple\r\n7up\r\nzoo\r\n", {},
         [](const fs::path& d) { fs::create_directory(d / "errors.txt"); },
         fatal("Can't Open Err File [errors.txt]"), 253, {{"a.txt", "apple\r\n"}}},
        {"folder named 07.txt", "\xC6\r\n", {},
         [](const fs::path& d) { fs::create_directory(d / "07.txt"); },
         fatal("Can't Open Out File [07.txt]"), 251, {}},
        {"missing In File", "", {}, {}, fatal("Can't Open In File [nosuch.dic]"), 254, {}, {"nosuch.dic"}},
        {"folder as In File", "", {}, [](const fs::path& d) { fs::create_directory(d / "sub"); },
         fatal("Can't Open In File [sub]"), 254, {}, {"sub"}},
        {"path with format directives", "", {}, {}, fatal("Can't Open In File [%s%n%x]"), 254, {}, {"%s%n%x"}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// A file of the set that is a link to a full device: the write fails, the
// run stops, and the lines before it stay where they went.
TEST(Split, FullDiskIsAWriteFailure)
{
    SKIP_WITHOUT(Fixture::FullDevice);
    SKIP_WITHOUT(Fixture::SymbolicLinks);
    auto full = [](const char* name) {
        return [name](const fs::path& d) { fs::create_symlink(full_device(), d / name); };
    };
    const std::vector<SplitCase> cases = {
        {"full disk under an Out File", "7up\r\napple\r\nzoo\r\n", {}, full("a.txt"),
         fatal("Can't Write to Out File [a.txt]"), 250, {{"errors.txt", "7up\r\n"}}},
        {"full disk under the Err File", "apple\r\n7up\r\nzoo\r\n", {}, full("errors.txt"),
         fatal("Can't Write to Err File [errors.txt]"), 252, {{"a.txt", "apple\r\n"}}},
        {"full disk under both: the first failure ends the run", "zoo\r\n7up\r\napple\r\n", {},
         [full](const fs::path& d) {
             full("a.txt")(d);
             full("errors.txt")(d);
         },
         fatal("Can't Write to Err File [errors.txt]"), 252, {{"z.txt", "zoo\r\n"}}},
        {"full disk, long line", std::string(5000, 'a') + "\r\n", {}, full("a.txt"),
         fatal("Can't Write to Out File [a.txt]"), 250, {}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// Nothing reads a FIFO between the per-line opens: its lines would vanish,
// so it is refused like any file that cannot be appended to. Under Wine the
// Windows build meets the FIFOs of the Linux file system beneath.
TEST(Split, FifoOfTheSetIsRefused)
{
    SKIP_WITHOUT(Fixture::Fifo);
    auto fifo = [](const char* name) {
        return [name](const fs::path& d) { ASSERT_TRUE(make_fifo(file_in(d, name))); };
    };
    const std::vector<SplitCase> cases = {
        {"FIFO as an Out File", "zoo\r\napple\r\n", {}, fifo("a.txt"), fatal("Can't Open Out File [a.txt]"), 251,
         {{"z.txt", "zoo\r\n"}}},
        {"FIFO as the Err File", "zoo\r\n7up\r\n", {}, fifo("errors.txt"),
         fatal("Can't Open Err File [errors.txt]"), 253, {{"z.txt", "zoo\r\n"}}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

TEST(Split, InFileThatCannotBeRead)
{
    SKIP_WITHOUT(Fixture::UnreadableFile);
    check({"In File that cannot be read", "", {}, {}, fatal("Can't Read In File [" + unreadable_file() + "]"), 249,
           {}, {unreadable_file()}});
}

// Names in Windows-1251, Cyrillic letters, Yo and No among them: the In File
// is found by the bytes of its name, and a message shows them unchanged.
TEST(Split, NamesWithBytesAboveAscii)
{
    SKIP_WITHOUT(Fixture::HighByteNames);
    const std::string name = "\xD1\xEB\xEE\xE2\xE0\xF0\xFC \xA8\xB8\xB9\x80.dic";
    const std::string missing_name = "\xCD\xE5\xF2.dic";
    auto in_file = [name](const fs::path& d) { write_file(file_in(d, name), "\xC0\xE1\r\n\xE0\r\n"); };
    const std::vector<SplitCase> cases = {
        {"In File named in Cyrillic", "", {}, in_file, total(2), 0,
         {{name, "\xC0\xE1\r\n\xE0\r\n"}, {"01.txt", "\xC0\xE1\r\n\xE0\r\n"}}, {name}},
        {"missing In File named in Cyrillic", "", {}, {}, fatal("Can't Open In File [" + missing_name + "]"), 254, {},
         {missing_name}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// Past a file-size limit the write fails and is reported like a full disk;
// the tool is not killed, and the file is cut back to its last whole line:
// what the limit let through of the line that failed is taken out again.
TEST(Split, FileSizeLimitIsAWriteFailure)
{
    SKIP_WITHOUT(Fixture::FileSizeLimit);
    const std::string long_line(9000, 'a');
    struct LimitCase {
        SplitCase split;
        long long limit;
    };
    const std::vector<LimitCase> cases = {
        {{"inside the second line", "apple\r\navocado\r\nzoo\r\n", {}, {},
          fatal("Can't Write to Out File [a.txt]"), 250, {{"a.txt", "apple\r\n"}}},
         10},
        {{"inside the first line of a new file: it stays, empty", "zoo\r\navocado\r\n", {}, {},
          fatal("Can't Write to Out File [a.txt]"), 250, {{"a.txt", ""}, {"z.txt", "zoo\r\n"}}},
         5},
        {{"a line written in pieces is cut back whole", "apple\r\n" + long_line + "\r\n", {}, {},
          fatal("Can't Write to Out File [a.txt]"), 250, {{"a.txt", "apple\r\n"}}},
         8500},
        {{"the CR LF kept before a line is taken out with it", "apple\r\n", {{"a.txt", "old"}}, {},
          fatal("Can't Write to Out File [a.txt]"), 250, {{"a.txt", "old"}}},
         6},
        {{"end marks cut stay cut", "apple\r\n", {{"a.txt", "old\r\n\x1A\x1A"}}, {},
          fatal("Can't Write to Out File [a.txt]"), 250, {{"a.txt", "old\r\n"}}},
         7},
        {{"the Err File", "7up\r\n8ball\r\n", {}, {}, fatal("Can't Write to Err File [errors.txt]"), 252,
          {{"errors.txt", "7up\r\n"}}},
         8},
    };
    for (LimitCase c : cases) {
        c.split.options.file_size_limit = c.limit;
        // Cores allowed: a death by SIGXFSZ would leave one, which check()
        // sees in the status and, with a plain core pattern, among the files.
        c.split.options.core_size_limit = -1;
        // dict.dic was written before the limit; it is only read.
        check(c.split);
    }
}

// Splitting a file of the ABC set itself (the argument names it; dict.dic
// lies there unused): its lines as they stood when the run began, each
// appended once, and the run ends.
TEST(Split, InFileThatIsAMemberOfTheSet)
{
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += "a" + std::to_string(i) + "\r\n";
    std::string many_more;
    for (int i = 0; i < 20000; ++i)
        many_more += "a" + std::to_string(i) + "\r\n";
    const std::vector<SplitCase> cases = {
        {"a.txt", "", {{"a.txt", "apple\r\nally\r\n"}}, {}, total(2), 0,
         {{"a.txt", "apple\r\nally\r\napple\r\nally\r\n"}}, {"a.txt"}},
        {"errors.txt with its end mark", "", {{"errors.txt", "1\r\n2\r\n\x1A"}}, {}, total(2), 0,
         {{"errors.txt", "1\r\n2\r\n1\r\n2\r\n"}}, {"errors.txt"}},
        {"lines for other files too", "", {{"a.txt", "apple\r\nbanana\r\n\x1A"}}, {}, total(2), 0,
         {{"a.txt", "apple\r\nbanana\r\napple\r\n"}, {"b.txt", "banana\r\n"}}, {"a.txt"}},
        {"larger than a read", "", {{"a.txt", many}}, {}, total(3000), 0, {{"a.txt", many + many}}, {"a.txt"}},
        // The lines appended go where the marks were, and are not read again.
        {"a.txt with 121 end marks", "", {{"a.txt", "apple\r\n" + std::string(121, '\x1A')}}, {}, total(1), 0,
         {{"a.txt", "apple\r\napple\r\n"}}, {"a.txt"}},
        {"larger than many reads, with 121 end marks", "", {{"a.txt", many_more + std::string(121, '\x1A')}}, {},
         total(20000), 0, {{"a.txt", many_more + many_more}}, {"a.txt"}},
        {"a.txt without a last line end", "", {{"a.txt", "apple\r\nax"}}, {}, total(2), 0,
         {{"a.txt", "apple\r\nax\r\napple\r\nax"}}, {"a.txt"}},
        {"through a hard link", "", {{"a.txt", "apple\r\n\x1A"}},
         [](const fs::path& d) { fs::create_hard_link(d / "a.txt", d / "hard.dic"); }, total(1), 0,
         {{"a.txt", "apple\r\napple\r\n"}, {"hard.dic", "apple\r\napple\r\n"}}, {"hard.dic"}},
        {"through a path from elsewhere", "", {{"a.txt", "apple\r\n"}}, {}, total(1), 0,
         {{"a.txt", "apple\r\napple\r\n"}}, {"../{DIR}/a.txt"}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

TEST(Split, InFileThatIsAMemberOfTheSetThroughASymbolicLink)
{
    SKIP_WITHOUT(Fixture::SymbolicLinks);
    check(SplitCase{"through a symbolic link", "", {{"a.txt", "apple\r\n\x1A"}},
                    [](const fs::path& d) { fs::create_symlink("a.txt", d / "link.dic"); }, total(1), 0,
                    {{"a.txt", "apple\r\napple\r\n"}}, {"link.dic"}});
}

TEST(Split, SecondRunAppendsTheSameLinesAgain)
{
    ScopedTempDir dir;
    write_file(dir.file(IN_NAME), "apple\r\nBerry\r\n7up\r\n\r\n\xC0\r\n");
    ToolRun first = run_tool({IN_NAME}, dir.path());
    ToolRun second = run_tool({IN_NAME}, dir.path());
    EXPECT_TRUE(same_bytes(total(5), first.out));
    EXPECT_TRUE(same_bytes(total(5), second.out));
    EXPECT_EQ(0, second.status);
    EXPECT_TRUE(same_files({{IN_NAME, "apple\r\nBerry\r\n7up\r\n\r\n\xC0\r\n"},
                            {"a.txt", "apple\r\napple\r\n"},
                            {"b.txt", "Berry\r\nBerry\r\n"},
                            {"01.txt", "\xC0\r\n\xC0\r\n"},
                            {"errors.txt", "7up\r\n\r\n7up\r\n\r\n"}},
                           read_folder(dir.path())));
}

TEST(Split, PipeAsInFile)
{
    SKIP_WITHOUT(Fixture::ShellPipe);
    ScopedTempDir dir;
    write_file(dir.file("sh.in"), "apple\r\nBerry\r\n\x1A" "cherry\r\n");
    // The shell's own redirection makes standard input a pipe.
    std::string tool;
    for (const std::string& word : tool_command())
        tool += "'" + word + "' ";
    std::string cmd = "cd '" + dir.path().string() + "' && cat sh.in | " + tool + "/dev/stdin > out.log";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    EXPECT_TRUE(same_bytes(total(2), read_file(dir.file("out.log"))));
    EXPECT_TRUE(same_bytes("apple\r\n", read_file(dir.file("a.txt"))));
    EXPECT_TRUE(same_bytes("Berry\r\n", read_file(dir.file("b.txt"))));
    EXPECT_FALSE(fs::exists(dir.path() / "c.txt"));
}

// A pipe opened by its name. A piece ending in CR makes the tool look at
// the next byte of a file that cannot step back. An end mark ends the input
// wherever it comes, without waiting for the writer to go.
TEST(Split, PipeByNameAsInFile)
{
    struct PipeCase {
        const char* name;
        std::vector<std::string> pieces;
        std::string out;
        Files after;
        bool stays_open = false;  // the writer keeps its end open
    };
    const PipeCase cases[] = {
        {"CR LF across pieces, end mark", {"apple\r", "\nBerry\r\n\x1A", "cherry\r\n"}, total(2),
         {{"a.txt", "apple\r\n"}, {"b.txt", "Berry\r\n"}}},
        {"lone CR before a piece, last line without LF", {"zo\r", "o\r\n", "zap"}, total(2),
         {{"z.txt", "zo\ro\r\nzap"}}},
        // The byte after a lone CR is looked at on its own: when it is the
        // mark, the input has ended, though the writer is still there.
        {"end mark after a lone CR, the writer still there", {"apple", "\r", "\x1A"}, total(1),
         {{"a.txt", "apple\r"}}, true},
        {"end mark, the writer still there", {"apple\r\n", "\x1A"}, total(1), {{"a.txt", "apple\r\n"}}, true},
    };
    for (const PipeCase& c : cases) {
        ScopedTempDir dir;
        FedPipe pipe(c.pieces, c.stays_open);
        ToolOptions o;
        o.kill_after_us = 20'000'000;
        ToolRun run = run_tool({pipe.path()}, dir.path(), o);
        EXPECT_FALSE(run.killed) << c.name << ": still waiting for the pipe after 20 s";
        EXPECT_EQ(0, run.status) << c.name;
        EXPECT_TRUE(same_bytes(c.out, run.out)) << c.name;
        EXPECT_EQ("", run.err) << c.name;
        EXPECT_TRUE(same_files(c.after, read_folder(dir.path()))) << c.name;
    }
}

// Unicode text, told by the byte order mark it begins with, is refused
// before anything is written: the set stays as it was and no file of it is
// made. Bytes that only begin a mark, or hold one past the first byte, are
// single-byte text like any other and split as the rules say.
TEST(Split, UnicodeTextIsRefusedBeforeAnythingIsWritten)
{
    const std::string nul(1, '\0');
    const std::vector<std::pair<const char*, std::string>> ins = {
        {"UTF-8", "\xEF\xBB\xBF" "apple\r\nzoo\r\n"},
        // Windows-1251 text that begins with these three letters has the
        // bytes of the UTF-8 mark: the one single-byte text refused.
        {"Windows-1251 beginning with the UTF-8 mark's letters", "\xEF\xBB\xBF\xEB\xEE\xF2\r\n"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF"},
        {"UTF-16 LE", "\xFF\xFE" "a" + nul + "\r" + nul + "\n" + nul},
        {"UTF-16 LE mark alone", "\xFF\xFE"},
        {"UTF-16 LE mark and one zero", "\xFF\xFE" + nul},
        {"UTF-16 LE mark and end marks", "\xFF\xFE\x1A\x1A"},
        {"UTF-16 BE", "\xFE\xFF" + nul + "a" + nul + "\r" + nul + "\n"},
        {"UTF-32 LE", "\xFF\xFE" + nul + nul + "a" + nul + nul + nul},
        {"UTF-32 BE", nul + nul + "\xFE\xFF" + nul + nul + nul + "a"},
        // Near misses, split as any text.
        {"FF alone", "\xFF"},
        {"FF then a line end", "\xFF\r\napple\r\n"},
        {"FE alone, then FF on the next line", "\xFE\r\n\xFF\r\n"},
        {"FE FF as the 2nd and 3rd bytes", "a\xFE\xFF\r\n"},
        {"FF FE after a line end", "\r\n\xFF\xFE\r\n"},
        {"EF BB without BF", "\xEF\xBB" "apple\r\n"},
        {"EF BB at the end", "\xEF\xBB"},
        {"EF BB then an end mark before BF", "\xEF\xBB\x1A\xBF"},
        {"Windows-1251 beginning with another letter than the mark's", "\xEF\xF0\xE8\xE2\xE5\xF2\r\n"},
        {"UTF-32 BE's first three bytes", nul + nul + "\xFE\r\n"},
        {"zeros, then FF FE", nul + nul + "\xFF\xFE\r\n"},
        {"an end mark first", "\x1A\xEF\xBB\xBF"},
    };
    const Files before = {{"a.txt", "old\r\n"}, {"errors.txt", "7up\r\n\x1A"}};
    for (const auto& [name, in] : ins) {
        const std::string unicode = model_unicode(in);
        SplitCase c{name, in, before, {}, total(static_cast<long long>(model_lines(in).size())), 0,
                    model_split(in, before)};
        if (!unicode.empty()) {
            c.out = fatal("Can't Open In File ["s + IN_NAME + "]");
            c.status = 254;
        }
        ToolRun run = check(c);
        const std::string err = unicode.empty() ? ""
            : "lexicut: "s + IN_NAME + ": " + unicode + " text (byte order mark): convert it to a single-byte code page first\n";
        EXPECT_TRUE(same_bytes(err, run.err)) << name;
    }
}

// Through a pipe the bytes of a mark may come one at a time: the run waits
// for as many as tell whether they make one, and no more. A mark that has
// come is refused although the writer is still there.
TEST(Split, UnicodeTextThroughAPipeIsRefusedAsItComes)
{
    const std::string nul(1, '\0');
    struct PipeCase {
        const char* name;
        std::vector<std::string> pieces;
        const char* unicode;  // the text refused, or null for text split
        bool stays_open = false;
    };
    const PipeCase cases[] = {
        {"UTF-8, byte by byte", {"\xEF", "\xBB", "\xBF", "apple\r\n"}, "UTF-8"},
        {"UTF-32 LE, byte by byte", {"\xFF", "\xFE", nul, nul, "a" + nul + nul + nul}, "UTF-32 LE"},
        {"UTF-16 LE, a zero, then a letter", {"\xFF", "\xFE", nul, "a"}, "UTF-16 LE"},
        {"UTF-16 LE mark, then the end", {"\xFF", "\xFE"}, "UTF-16 LE"},
        {"UTF-32 BE, byte by byte", {nul, nul, "\xFE", "\xFF", nul + nul + nul + "a"}, "UTF-32 BE"},
        {"UTF-16 BE, the writer still there", {"\xFE\xFF" + nul + "a"}, "UTF-16 BE", true},
        {"UTF-8, the writer still there", {"\xEF\xBB\xBF"}, "UTF-8", true},
        {"EF BB, then a line end", {"\xEF", "\xBB", "\r\n", "apple\r\n"}, nullptr},
        {"FF, then a line end", {"\xFF", "\r", "\n"}, nullptr},
        {"two zeros, then a letter", {nul, nul, "a\r\n"}, nullptr},
        {"FF, then the end", {"\xFF"}, nullptr},
    };
    for (const PipeCase& c : cases) {
        ScopedTempDir dir;
        write_file(dir.file("a.txt"), "old\r\n");
        std::string in;
        for (const std::string& piece : c.pieces)
            in += piece;
        FedPipe pipe(c.pieces, c.stays_open);
        ToolOptions o;
        o.kill_after_us = 20'000'000;
        ToolRun run = run_tool({pipe.path()}, dir.path(), o);
        EXPECT_FALSE(run.killed) << c.name << ": still waiting for the pipe after 20 s";
        Files after = model_split(in, {{"a.txt", "old\r\n"}});
        if (c.unicode != nullptr) {
            EXPECT_EQ(254, run.status) << c.name;
            EXPECT_TRUE(same_bytes(fatal("Can't Open In File [" + pipe.path() + "]"), run.out)) << c.name;
            EXPECT_TRUE(same_bytes("lexicut: " + pipe.path() + ": " + c.unicode +
                                       " text (byte order mark): convert it to a single-byte code page first\n",
                                   run.err))
                << c.name;
            EXPECT_EQ(Files({{"a.txt", "old\r\n"}}), after) << c.name << ": the model refuses it too";
        } else {
            EXPECT_EQ(0, run.status) << c.name;
            EXPECT_TRUE(same_bytes(total(static_cast<long long>(model_lines(in).size())), run.out)) << c.name;
        }
        EXPECT_TRUE(same_files(after, read_folder(dir.path()))) << c.name;
    }
}

// With the address space cut to just what the process needs to start, the
// line buffer cannot be had. The limit is found by bisection, since it
// depends on the system's libraries.
TEST(Split, NoMemoryForTheLineBuffer)
{
#if LEXICUT_SANITIZED
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
    SKIP_WITHOUT(Fixture::AddressSpaceLimit);
    ScopedTempDir dir;
    write_file(dir.file(IN_NAME), "apple\r\n");
    auto starts = [&](long long limit) {
        ToolOptions o;
        o.address_space_limit = limit;
        return run_tool({"?"}, dir.path(), o).out == USAGE;
    };
    // 64 KiB: below what any build can start in; a static 32-bit tool
    // starts in less than 1 MiB.
    long long low = 1 << 16, high = 1LL << 32;
    ASSERT_FALSE(starts(low));
    ASSERT_TRUE(starts(high));
    while (high - low > 16 * 1024) {
        long long mid = low + (high - low) / 2;
        (starts(mid) ? high : low) = mid;
    }
    // The run needs a little more stack than the usage screen; far less
    // than the buffer.
    ToolOptions o;
    o.address_space_limit = high + 128 * 1024;
    ToolRun run = run_tool({IN_NAME}, dir.path(), o);
    EXPECT_TRUE(same_bytes(fatal("Not enough memory"), run.out));
    EXPECT_EQ("lexicut: "s + std::strerror(ENOMEM) + "\n", run.err);
    EXPECT_EQ(0, run.signal);
    EXPECT_EQ(255, run.status);
    EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));

    // From there up to a limit the run fits in, every run either says it has
    // not enough memory or splits the file: none ends by a signal, whichever
    // of its areas was the one refused.
    bool split = false;
    for (long long limit = high; !split && limit < high + (64LL << 20); limit += 16 * 1024) {
        o.address_space_limit = limit;
        run = run_tool({IN_NAME}, dir.path(), o);
        ASSERT_EQ(0, run.signal) << "limit " << limit << ": " << run.err;
        split = run.status == 0;
        if (split) {
            EXPECT_TRUE(same_bytes(total(1), run.out)) << "limit " << limit;
            EXPECT_TRUE(same_bytes("apple\r\n", read_file(dir.file("a.txt")))) << "limit " << limit;
        } else {
            ASSERT_EQ(255, run.status) << "limit " << limit << ": " << run.err;
            EXPECT_TRUE(same_bytes(fatal("Not enough memory"), run.out)) << "limit " << limit;
            EXPECT_FALSE(fs::exists(dir.path() / "a.txt")) << "limit " << limit;
        }
    }
    EXPECT_TRUE(split) << "no limit up to 64 MiB above the usage screen's lets the run split";
#endif
}

// Every failure says why on standard error, in one line: the system's
// reason, or the tool's own where it refuses by itself. Standard output is
// as it always was.
TEST(Reasons, EveryFailureSaysWhy)
{
    auto reason = [](const char* name, const std::string& why) { return "lexicut: "s + name + ": " + why + "\n"; };
    // The reasons of the system: on Windows its own texts for its codes.
#ifdef _WIN32
    const std::string is_a_folder = system_reason(SystemFailure::AccessDenied);  // Windows opens no folder
#else
    const std::string is_a_folder = "Is a directory";
#endif
    struct ReasonCase {
        SplitCase split;
        std::string err;
        std::vector<Fixture> needs = {};  // fixtures the case cannot do without
    };
    auto read_only = [](const char* name) { return [name](const fs::path& d) { make_read_only(file_in(d, name)); }; };
    std::vector<ReasonCase> cases = {
        {{"missing In File", "", {}, {}, fatal("Can't Open In File [nosuch.dic]"), 254, {}, {"nosuch.dic"}},
         reason("nosuch.dic", system_reason(SystemFailure::NotFound))},
        {{"folder as In File", "", {}, [](const fs::path& d) { fs::create_directory(d / "sub"); },
          fatal("Can't Open In File [sub]"), 254, {}, {"sub"}},
         reason("sub", is_a_folder)},
        {{"read-only Out File", "apple\r\n", {{"a.txt", "old\r\n"}}, read_only("a.txt"),
          fatal("Can't Open Out File [a.txt]"), 251, {{"a.txt", "old\r\n"}}},
         reason("a.txt", "read-only file")},
        {{"folder named errors.txt", "7up\r\n", {}, [](const fs::path& d) { fs::create_directory(d / "errors.txt"); },
          fatal("Can't Open Err File [errors.txt]"), 253, {}},
         reason("errors.txt", is_a_folder)},
        {{"full disk", "apple\r\n", {}, [](const fs::path& d) { fs::create_symlink(full_device(), d / "a.txt"); },
          fatal("Can't Write to Out File [a.txt]"), 250, {}},
         reason("a.txt", system_reason(SystemFailure::DiskFull)), {Fixture::FullDevice, Fixture::SymbolicLinks}},
        {{"FIFO in the set", "apple\r\n", {}, [](const fs::path& d) { ASSERT_TRUE(make_fifo(file_in(d, "a.txt"))); },
          fatal("Can't Open Out File [a.txt]"), 251, {}},
         reason("a.txt", "named pipe"), {Fixture::Fifo}},
        {{"file-size limit", "apple\r\n" + std::string(5000, 'a') + "\r\n", {}, {},
          fatal("Can't Write to Out File [a.txt]"), 250, {{"a.txt", ""}}, {IN_NAME}, {}},
         reason("a.txt", std::strerror(EFBIG)), {Fixture::FileSizeLimit}},
    };
    cases.back().split.options.file_size_limit = 4096;
    cases.back().split.in = std::string(5000, 'a') + "\r\n";
    for (const ReasonCase& c : cases) {
        if (std::any_of(c.needs.begin(), c.needs.end(), [](Fixture f) { return !missing(f).empty(); }))
            continue;
        ToolRun run = check(c.split);
        EXPECT_TRUE(same_bytes(c.err, run.err)) << c.split.name;
    }
}

TEST(Sample, SplitsTheShippedDictionaryLosingNoLine)
{
    const std::string sample_path = source_file("examples/sample.dic");
    std::string sample = read_file(sample_path);
    ASSERT_FALSE(sample.empty());
    // The sample's lines as the set stores them, each LF as CR LF.
    std::vector<std::string> lines;
    for (std::string line : model_lines(sample)) {
        if (line.back() == '\n')
            line.insert(line.size() - 1, "\r");
        lines.push_back(line);
    }
    ScopedTempDir dir;
    ToolOptions options;
    options.kill_after_us = RUN_DEADLINE_US;
    ToolRun run = run_tool({sample_path}, dir.path(), options);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(same_bytes(total(static_cast<long long>(lines.size())), run.out));
    std::vector<std::string> written;
    for (const auto& [name, bytes] : read_folder(dir.path()))
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t end = bytes.find("\r\n", at);
            ASSERT_NE(std::string::npos, end) << name;
            written.push_back(bytes.substr(at, end - at + 2));
            at = end + 2;
        }
    std::sort(lines.begin(), lines.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(lines, written);
    Files files = read_folder(dir.path());
    EXPECT_NE(std::string::npos, files["01.txt"].find("\xC0\xE1\xF0\xE8\xEA\xEE\xF1\r\n"));  // a Cyrillic capital
    EXPECT_NE(std::string::npos, files["errors.txt"].find("\r\n\r\n"));            // the empty line
    EXPECT_NE(std::string::npos, files["errors.txt"].find("\xA8"));                // Yo is not in the range
}

}  // namespace
