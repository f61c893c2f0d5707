// TextReader: the In File as it stands on disk, nothing translated, up to
// its first end mark; a regular file only up to the size it had on opening
// less its trailing run of marks; a file cut short is a failed read.
#include "textfile/text_reader.h"

#include "textfile/text_appender.h"
#include "textfile/unicode_mark.h"

#include "test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace std::string_literals;

// The judgement of a file's first bytes, as they come in: a mark, none, or
// Undecided while more bytes could still make one or change which one.
TEST(UnicodeMark, JudgesTheFirstBytesAsTheyCome)
{
    struct Row {
        std::string bytes;
        bool ended;
        UnicodeMark mark;
    };
    const std::string nul(1, '\0');
    const Row rows[] = {
        {"", false, UnicodeMark::Undecided},
        {"", true, UnicodeMark::None},
        {"\xEF\xBB\xBF", false, UnicodeMark::Utf8},
        {"\xEF\xBB\xBF" "a", false, UnicodeMark::Utf8},
        {"\xEF", false, UnicodeMark::Undecided},
        {"\xEF\xBB", false, UnicodeMark::Undecided},
        {"\xEF\xBB", true, UnicodeMark::None},
        {"\xEF\xBB" "a", false, UnicodeMark::None},
        {"\xFF", false, UnicodeMark::Undecided},
        {"\xFF", true, UnicodeMark::None},
        {"\xFF\xFE", false, UnicodeMark::Undecided},  // UTF-32 LE's two zeros may follow
        {"\xFF\xFE", true, UnicodeMark::Utf16Le},
        {"\xFF\xFE" + nul, false, UnicodeMark::Undecided},
        {"\xFF\xFE" + nul, true, UnicodeMark::Utf16Le},
        {"\xFF\xFE" "a", false, UnicodeMark::Utf16Le},
        {"\xFF\xFE" + nul + "a", false, UnicodeMark::Utf16Le},
        {"\xFF\xFE" + nul + nul, false, UnicodeMark::Utf32Le},
        {"\xFE", false, UnicodeMark::Undecided},
        {"\xFE\xFF", false, UnicodeMark::Utf16Be},
        {"\xFE\xFE", false, UnicodeMark::None},
        {nul, false, UnicodeMark::Undecided},
        {nul + nul + "\xFE", false, UnicodeMark::Undecided},
        {nul + nul + "\xFE\xFF", false, UnicodeMark::Utf32Be},
        {nul + nul + "\xFF\xFE", false, UnicodeMark::None},
        {nul + "a", false, UnicodeMark::None},
        {"\n", false, UnicodeMark::None},
        {"a\xFE\xFF", false, UnicodeMark::None},
        {"\x1A\xEF\xBB\xBF", false, UnicodeMark::None},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (unsigned char c : row.bytes)
            shown += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        EXPECT_EQ(static_cast<int>(row.mark), static_cast<int>(unicode_mark(row.bytes.data(), row.bytes.size(), row.ended)))
            << shown << (row.ended ? ", ended" : "");
    }
}

struct ReadCase {
    const char* name;
    std::string disk;       // bytes of the file
    std::string delivered;  // what reading it must deliver
};

std::string many_short_lines()
{
    std::string s;
    for (int i = 0; i < 3000; ++i)
        s += "x" + std::to_string(i % 10) + (i % 3 == 0 ? "\n" : "\r\n");
    return s;
}

const std::vector<ReadCase>& read_cases()
{
    static const std::string marks(5000, '\x1A');
    static const std::vector<ReadCase> cases = {
        {"CR LF pairs stay", "abc\r\ndef\r\n", "abc\r\ndef\r\n"},
        {"a lone CR and a lone LF stay", "abc\rdef\nx", "abc\rdef\nx"},
        {"end mark ends the text", "abc\n\x1A" "def\n", "abc\n"},
        {"end mark first", "\x1A" "abc\r\n", ""},
        {"CR last byte", "abc\r", "abc\r"},
        {"CR before end mark", "abc\r\x1A\n", "abc\r"},
        {"a trailing run of marks", "abc\r\n\x1A\x1A\x1A", "abc\r\n"},
        {"5,000 trailing marks, more than a look at the end takes", "abc\r\n" + marks, "abc\r\n"},
        {"only marks", marks, ""},
        {"marks inside and at the end", "a\x1A\x1A" "b\x1A", "a"},
        {"CR CR LF", "\r\r\n\r", "\r\r\n\r"},
        {"NUL bytes", "\0a\r\n\0"s, "\0a\r\n\0"s},
        {"high bytes", "\xC0\xFF\x80\r\n"s, "\xC0\xFF\x80\r\n"s},
        {"line ends across every chunk edge", many_short_lines(), many_short_lines()},
        {"a mark after 3 chunks of 4096", std::string(3 * 4096, 'q') + "\x1A" + "rest",
         std::string(3 * 4096, 'q')},
        {"empty", "", ""},
    };
    return cases;
}

std::string read_all(TextReader& file, std::size_t chunk)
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

// One reader for all the files: each open starts afresh, whatever the file
// before left (an end mark met, a size reached).
TEST(TextReader, DeliversTheSameBytesWhateverTheChunkSize)
{
    ScopedTempDir dir;
    TextReader file;
    for (const ReadCase& c : read_cases()) {
        write_file(dir.file("in"), c.disk);
        for (std::size_t chunk : CHUNKS) {
            ASSERT_TRUE(file.open(dir.file("in").c_str())) << c.name;
            EXPECT_TRUE(same_bytes(c.delivered, read_all(file, chunk))) << c.name << ", chunks of " << chunk;
            EXPECT_TRUE(file.close());
            EXPECT_EQ(Reason::None, file.error().reason) << c.name;
        }
    }
}

// A pipe is read as it comes, up to its first end mark, and gives the same
// bytes as a file that holds what was fed into it. The writer's pauses make
// the reads end where the pieces end.
TEST(TextReader, APipeGivesTheSameBytesAsAFile)
{
    struct PipeCase {
        std::vector<std::string> pieces;
        std::string delivered;
    };
    const PipeCase cases[] = {
        {{"ab\r", "\ncd\r\n"}, "ab\r\ncd\r\n"},
        {{"ab", "\r", "\n", "cd\r", "x"}, "ab\r\ncd\rx"},
        {{"\r", "\r", "\n"}, "\r\r\n"},
        {{"ab\r", "\x1A" "cd\n"}, "ab\r"},
        {{"ab\r"}, "ab\r"},
        {{"ab\n", "\x1A", "more\n"}, "ab\n"},
        {{"ab\n\x1A\x1A", "\x1A"}, "ab\n"},
        {{"a\nb", "", "c\n"}, "a\nbc\n"},
        {{}, ""},
    };
    ScopedTempDir dir;
    for (const PipeCase& c : cases) {
        std::string fed;
        for (const std::string& piece : c.pieces)
            fed += piece;
        write_file(dir.file("in"), fed);
        TextReader file;
        ASSERT_TRUE(file.open(dir.file("in").c_str()));
        const std::string from_file = read_all(file, 4096);
        EXPECT_TRUE(same_bytes(c.delivered, from_file)) << show_bytes(fed);
        for (std::size_t chunk : {std::size_t(1), std::size_t(4096)}) {
            FedPipe pipe(c.pieces);
            ASSERT_TRUE(file.open(pipe.path().c_str()));
            EXPECT_TRUE(same_bytes(from_file, read_all(file, chunk))) << show_bytes(fed) << ", chunks of " << chunk;
            file.close();
        }
    }
}

// The end mark ends the text of a pipe whose writer is still there: the
// reading neither waits for more nor for the writer to go.
TEST(TextReader, AnEndMarkEndsAPipeThatStaysOpen)
{
    FedPipe pipe({"ab\r\n", "cd\x1A" "ef\r\n"}, true);
    TextReader file;
    ASSERT_TRUE(file.open(pipe.path().c_str()));
    EXPECT_TRUE(same_bytes("ab\r\ncd", read_all(file, 4096)));
    file.close();
}

// Text appended to the file after it was opened is not read, nor is the
// space left by a trailing run of marks that the appending cut: the reading
// ends where the file ended on opening.
TEST(TextReader, StopsAtTheSizeSeenOnOpening)
{
    ScopedTempDir dir;
    const std::string big(5000, 'a');
    const ReadCase cases[] = {
        {"short", "a1\r\na2\r\n", "a1\r\na2\r\n"},
        {"trailing end mark", "a1\r\na2\r\n\x1A", "a1\r\na2\r\n"},
        {"trailing run of marks", "a1\r\na2\r\n\x1A\x1A\x1A\x1A", "a1\r\na2\r\n"},
        {"last line without LF", "a1\r\na2", "a1\r\na2"},
        {"longer than a chunk", big + "\r\n" + big + "\n\x1A", big + "\r\n" + big + "\n"},
    };
    for (const ReadCase& c : cases) {
        write_file(dir.file("a.txt"), c.disk);
        TextReader in;
        ASSERT_TRUE(in.open(dir.file("a.txt").c_str()));
        char first[4];
        long n = in.read(first, sizeof first);
        ASSERT_EQ(4, n);
        TextAppender out;
        ASSERT_TRUE(out.open(dir.file("a.txt").c_str(), false)) << c.name;
        ASSERT_TRUE(out.store("zz\r\n", 4)) << c.name;
        ASSERT_TRUE(out.close()) << c.name;
        std::string text(first, static_cast<std::size_t>(n));
        text += read_all(in, 4096);
        EXPECT_TRUE(same_bytes(c.delivered, text)) << c.name;
        EXPECT_TRUE(in.close());
    }

    // Empty on opening, a file stays empty to its reader, also when lines
    // reach it before the first read: a run splitting a file of the set
    // would otherwise take its own lines in again, without end.
    write_file(dir.file("a.txt"), "");
    TextReader in;
    ASSERT_TRUE(in.open(dir.file("a.txt").c_str()));
    TextAppender out;
    ASSERT_TRUE(out.open(dir.file("a.txt").c_str(), false));
    ASSERT_TRUE(out.store("zz\r\n", 4));
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(same_bytes("", read_all(in, 4096)));
    EXPECT_TRUE(in.close());
}

#ifndef _WIN32
// Files of /proc say they are empty, files of /sys that they hold 4096
// bytes, whatever they hold: each is read to the end of its text, the same
// bytes as any other reader gets, and neither is taken for a file cut short.
TEST(TextReader, FilesThatMisstateTheirSizeAreReadToTheEndOfTheirText)
{
    int read = 0;
    for (const char* path : {"/proc/version", "/sys/class/net/lo/address", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        if (!fs::exists(path))
            continue;
        const std::string text = read_file(path);
        TextReader file;
        ASSERT_TRUE(file.open(path)) << path;
        EXPECT_TRUE(same_bytes(text, read_all(file, 4096))) << path;
        EXPECT_EQ(Reason::None, file.error().reason) << path << ": " << reason_text(file.error());
        EXPECT_TRUE(file.close());
        ++read;
    }
    if (read < 2)
        GTEST_SKIP() << "no file of /sys here";
}
#endif

// A commit in progress holds its lock: a reader that opens the file then
// waits for it, and sees the file after the commit, never half-way through.
TEST(TextReader, OpensAfterACommitInProgress)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "old\r\n\x1A");
    TextAppender commit;
    ASSERT_TRUE(commit.open(name.c_str(), false));
    ASSERT_TRUE(commit.store("new", 3));
    std::atomic<bool> opened{false};
    std::string text;
    std::thread reader([&] {
        TextReader file;
        if (!file.open(name.c_str()))
            return;
        opened = true;
        text = read_all(file, 4096);
        file.close();
    });
    // Not a measure of time: a reader that waits never gets through here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(opened) << "the reader opened the file in the middle of a commit";
    EXPECT_TRUE(commit.store(" line\r\n", 7));
    EXPECT_TRUE(commit.close());
    reader.join();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(same_bytes("old\r\nnew line\r\n", text));
}

// A file cut short by someone else while it is read ends before the size
// it had on opening: the bytes that went missing are a failed read, not the
// end of the text. What was there is delivered up to the cut.
TEST(TextReader, AFileCutShortWhileReadIsAFailedRead)
{
    ScopedTempDir dir;
    std::string disk;
    for (int i = 0; i < 1000; ++i)
        disk += "line " + std::to_string(i % 10) + "\r\n";  // 8,000 bytes
    for (std::uintmax_t cut : {std::uintmax_t{5003}, std::uintmax_t{100}, std::uintmax_t{0}}) {
        write_file(dir.file("in"), disk);
        TextReader file;
        ASSERT_TRUE(file.open(dir.file("in").c_str()));
        char buf[100];
        long n = file.read(buf, sizeof buf);
        ASSERT_EQ(100, n);
        std::string text(buf, static_cast<std::size_t>(n));
        fs::resize_file(path_of(dir.file("in")), cut);
        while ((n = file.read(buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(READ_FAILED, n) << "cut to " << cut;
        EXPECT_EQ(Reason::CutShort, file.error().reason) << "cut to " << cut;
        EXPECT_STREQ("cut short while read", reason_text(file.error()));
        EXPECT_TRUE(same_bytes(disk.substr(0, std::max<std::uintmax_t>(cut, 100)), text)) << "cut to " << cut;
        file.close();
    }
}

TEST(TextReader, FailedReadIsReportedNotTakenForTheEnd)
{
    SKIP_WITHOUT(Fixture::UnreadableFile);
    TextReader file;
    ASSERT_TRUE(file.open(unreadable_file().c_str()));
    char buf[4096];
    EXPECT_EQ(READ_FAILED, file.read(buf, sizeof buf));
    EXPECT_EQ(READ_FAILED, file.read(buf, sizeof buf));
    EXPECT_EQ(Reason::System, file.error().reason);
    EXPECT_NE(0, file.error().code);
    EXPECT_STREQ(os_error_text(file.error().code), reason_text(file.error()));
}

// What cannot be opened for reading, with its reason: a missing file the
// system's, a directory the tool's own (Windows refuses to open one).
TEST(TextReader, RefusesWhatCannotBeRead)
{
    ScopedTempDir dir;
    fs::create_directory(dir.path() / "sub");
    TextReader file;
    EXPECT_FALSE(file.open(dir.file("missing").c_str()));
    EXPECT_EQ(Reason::System, file.error().reason);
    EXPECT_EQ(kept_code(SystemFailure::NotFound), file.error().code);
    EXPECT_FALSE(file.open(dir.file("sub").c_str()));
#ifdef _WIN32
    EXPECT_EQ(Reason::System, file.error().reason);
#else
    EXPECT_EQ(Reason::Directory, file.error().reason);
    EXPECT_STREQ("Is a directory", reason_text(file.error()));
#endif
    char buf[16];
    EXPECT_EQ(0, file.read(buf, sizeof buf)) << "a reader that failed to open reads nothing";
}

#ifndef _WIN32
// An interruption, recorded by the handler the entry sets up, breaks off a
// read that waits for input and a wait for another program's lock, the
// reason Interrupted. The handler stays for the rest of the process, so
// this runs in a child of its own.
void read_until_interrupted()
{
    // A hang fails the test rather than stopping it; and a SIGTERM ignored
    // where the tests were started is not ignored here.
    alarm(60);
    std::signal(SIGTERM, SIG_DFL);
    os_prepare_process();
    FedPipe pipe({"ab\r\n"}, true);
    TextReader file;
    if (!file.open(pipe.path().c_str()))
        _exit(10);
    char buf[64];
    if (file.read(buf, sizeof buf) != 4)
        _exit(11);
    std::thread interrupt([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), SIGTERM);
    });
    long n = file.read(buf, sizeof buf);
    interrupt.join();
    if (n != READ_FAILED || file.error().reason != Reason::Interrupted) {
        std::fprintf(stderr, "read gave %ld, reason %d\n", n, static_cast<int>(file.error().reason));
        _exit(12);
    }
    if (os_interruption() != SIGTERM)
        _exit(13);

    // A lock held elsewhere is not waited for once an interruption came.
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "old\r\n");
    OpenRefusal refusal;
    FileHandle holder = os_open_append(name.c_str(), &refusal);
    if (!holder || os_lock(holder, LockMode::Exclusive, 0, false) != LockResult::Locked)
        _exit(14);
    TextReader reader;
    if (reader.open(name.c_str()) || reader.error().reason != Reason::Interrupted)
        _exit(15);
    TextAppender appender;
    if (appender.open(name.c_str(), true) || appender.error().reason != Reason::Interrupted)
        _exit(16);
    // A wait that is not to be broken off runs its course, to its end here.
    FileHandle other = os_open_append(name.c_str(), &refusal);
    if (!other || os_lock(other, LockMode::Exclusive, 100, false) != LockResult::TimedOut)
        _exit(18);
    // Once interrupted, an In File is not opened at all: a FIFO's open
    // would wait for a writer.
    TextReader late;
    errno = 0;
    if (late.open(name.c_str()) || late.error().reason != Reason::Interrupted)
        _exit(17);
    std::fprintf(stderr, "all interrupted\n");
    _exit(0);
}

TEST(TextReaderDeathTest, AnInterruptionBreaksOffAWaitForInput)
{
    EXPECT_EXIT(read_until_interrupted(), ::testing::ExitedWithCode(0), "all interrupted");
}

// A signal taken by another thread than the one that waits for input does
// not break off that thread's poll: only the byte the handler writes to the
// wake pipe does. Without it the wait would outlast the interruption, and
// the alarm ends the child instead.
void read_until_another_thread_is_interrupted()
{
    alarm(20);
    std::signal(SIGTERM, SIG_DFL);
    os_prepare_process();
    FedPipe pipe({"ab\r\n"}, true);
    TextReader file;
    if (!file.open(pipe.path().c_str()))
        _exit(10);
    char buf[64];
    if (file.read(buf, sizeof buf) != 4)
        _exit(11);
    // The pause only gives the read time to begin its wait; a signal that
    // comes before it is seen before the wait, and the child passes too.
    std::thread interrupt([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(pthread_self(), SIGTERM);
    });
    long n = file.read(buf, sizeof buf);
    interrupt.join();
    if (n != READ_FAILED || file.error().reason != Reason::Interrupted)
        _exit(12);
    std::fprintf(stderr, "woken\n");
    _exit(0);
}

TEST(TextReaderDeathTest, AnInterruptionTakenByAnotherThreadStillEndsTheWait)
{
    EXPECT_EXIT(read_until_another_thread_is_interrupted(), ::testing::ExitedWithCode(0), "woken");
}

// The open of a FIFO waits for a writer; an interruption ends that wait,
// whether it comes during the wait or just before it.
void open_fifo_until_interrupted()
{
    alarm(20);
    std::signal(SIGTERM, SIG_DFL);
    os_prepare_process();
    ScopedTempDir dir;
    const std::string fifo = dir.file("in.fifo");
    if (mkfifo(fifo.c_str(), 0600) != 0)
        _exit(10);
    const pthread_t reader = pthread_self();
    std::thread interrupt([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(reader, SIGTERM);
    });
    TextReader file;
    bool opened = file.open(fifo.c_str());
    interrupt.join();
    if (opened || file.error().reason != Reason::Interrupted)
        _exit(11);
    std::fprintf(stderr, "open broken off\n");
    _exit(0);
}

TEST(TextReaderDeathTest, AnInterruptionBreaksOffTheOpenOfAFifo)
{
    EXPECT_EXIT(open_fifo_until_interrupted(), ::testing::ExitedWithCode(0), "open broken off");
}

// A signal ignored when the process starts (nohup, a job started in the
// background) stays ignored: it neither ends the run nor interrupts it. The
// others of the three are caught all the same, and the first one caught is
// kept.
void raise_with_one_ignored(int ignored)
{
    alarm(20);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signo, signo == ignored ? SIG_IGN : SIG_DFL);
    os_prepare_process();
    raise(ignored);
    if (os_interruption() != 0)
        _exit(10);
    // The first signal is the one the run ends by, whatever comes after.
    int first = 0;
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        if (signo == ignored)
            continue;
        raise(signo);
        if (first == 0)
            first = signo;
        if (os_interruption() != first)
            _exit(11);
    }
    std::fprintf(stderr, "ignored %d stays ignored\n", ignored);
    _exit(0);
}

TEST(TextReaderDeathTest, ASignalIgnoredOnEntryStaysIgnored)
{
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(raise_with_one_ignored(signo), ::testing::ExitedWithCode(0),
                    "ignored " + std::to_string(signo) + " stays ignored")
            << strsignal(signo);
    }
}

// With a single descriptor left to it, the process cannot make its wake
// pipe: it says so, and goes on with its handler, an interruption still
// recorded.
void prepare_with_one_descriptor_left()
{
    alarm(60);
    std::signal(SIGTERM, SIG_DFL);
    int lowest_free = 0;
    while (fcntl(lowest_free, F_GETFD) != -1)
        ++lowest_free;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(10);
    limit.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(11);
    os_prepare_process();
    kill(getpid(), SIGTERM);
    if (os_interruption() != SIGTERM)
        _exit(12);
    std::fprintf(stderr, "went on\n");
    _exit(0);
}

TEST(TextReaderDeathTest, AWakePipeThatCannotBeMadeIsToldAndTheRunGoesOn)
{
    const std::string told =
        std::string("lexicut: a wait for input may outlast an interruption: ") + std::strerror(EMFILE) + "\nwent on";
    EXPECT_EXIT(prepare_with_one_descriptor_left(), ::testing::ExitedWithCode(0), told);
}
#endif

}  // namespace
