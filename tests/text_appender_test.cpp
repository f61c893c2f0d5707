// TextAppender: one locked commit to a file of the set. The open cuts the
// trailing run of end marks and notes a last line without LF; the stores
// go to the end as the bytes are given; a failure or an abandon cuts back
// to the last line stored whole in the commit.
#include "textfile/text_appender.h"

#include "textfile/text_reader.h"

#include "test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace std::string_literals;

bool store(TextAppender& file, const std::string& data)
{
    return file.store(data.data(), data.size());
}

// Appends as another program would, without a lock: one write at the end.
void append_elsewhere(const std::string& name, const std::string& data)
{
    std::ofstream out(path_of(name), std::ios::binary | std::ios::app);
    out << data;
    if (!out.flush())
        ADD_FAILURE() << "cannot append to " << name;
}

struct CommitCase {
    const char* name;
    bool exists;
    std::string before;
    std::vector<std::string> stores;
    std::string after;
};

TEST(TextAppender, CutsTheTrailingEndMarksKeepsLinesApartAndStoresTheBytesAsTheyAre)
{
    // Runs of marks shorter and longer than a look at the end takes, and
    // ones that fill the file.
    const std::string marks(5000, '\x1A');
    const std::vector<std::string> apple = {"apple\r\n"};
    const CommitCase cases[] = {
        {"new file", false, "", apple, "apple\r\n"},
        {"empty file", true, "", apple, "apple\r\n"},
        {"end mark after the text", true, "x\r\n\x1A", apple, "x\r\napple\r\n"},
        {"two end marks", true, "x\r\n\x1A\x1A", apple, "x\r\napple\r\n"},
        {"4,096 end marks", true, "x\r\n" + std::string(4096, '\x1A'), apple, "x\r\napple\r\n"},
        {"4,097 end marks", true, "x\r\n" + std::string(4097, '\x1A'), apple, "x\r\napple\r\n"},
        {"5,000 end marks", true, "x\r\n" + marks, apple, "x\r\napple\r\n"},
        {"end mark inside stays", true, "x\x1Ay\r\n", apple, "x\x1Ay\r\napple\r\n"},
        {"only an end mark", true, "\x1A", apple, "apple\r\n"},
        {"only end marks, many", true, marks, apple, "apple\r\n"},
        {"no line end before", true, "x", apple, "x\r\napple\r\n"},
        {"a lone CR before", true, "x\r", apple, "x\r\r\napple\r\n"},
        {"LF alone before", true, "x\n", apple, "x\napple\r\n"},
        {"end marks behind a line without its end", true, "x\x1A\x1A", apple, "x\r\napple\r\n"},
        {"end marks behind a lone CR", true, "x\r\x1A", apple, "x\r\r\napple\r\n"},
        {"end marks behind a line of them and its end", true, "\x1A\r\n\x1A", apple, "\x1A\r\napple\r\n"},
        {"end marks behind a long line without its end", true, std::string(6000, 'y') + marks, apple,
         std::string(6000, 'y') + "\r\napple\r\n"},
        {"bytes go as they are: lone LF, lone CR, NUL", true, "x\r\n", {"a\nb\rc\0\r\n"s}, "x\r\na\nb\rc\0\r\n"s},
        {"a store without LF at the end stays at the close", true, "x\r\n", {"abc"}, "x\r\nabc"},
        {"one separator for the whole commit", true, "old", {"a\r\n", "b", "c\r\n"}, "old\r\na\r\nbc\r\n"},
        {"an empty store puts in no separator", true, "old", {"", "a\r\n"}, "old\r\na\r\n"},
        {"no store: the marks are cut, no separator put in", true, "old\x1A\x1A", {}, "old"},
        {"no store on a new file: it stays, empty", false, "", {}, ""},
    };
    for (const CommitCase& c : cases) {
        ScopedTempDir dir;
        if (c.exists)
            write_file(dir.file("a.txt"), c.before);
        TextAppender file;
        ASSERT_TRUE(file.open(dir.file("a.txt").c_str(), false)) << c.name;
        EXPECT_TRUE(file.is_open()) << c.name;
        for (const std::string& data : c.stores)
            EXPECT_TRUE(store(file, data)) << c.name;
        EXPECT_TRUE(file.close()) << c.name;
        EXPECT_FALSE(file.is_open()) << c.name;
        EXPECT_EQ(Reason::None, file.error().reason) << c.name;
        EXPECT_TRUE(same_bytes(c.after, read_file(dir.file("a.txt")))) << c.name;
    }
}

// Abandoning takes out what was stored of a line that was not finished, and
// nothing that was: whole lines, and the end marks cut on opening stay cut.
// A CR LF that kept the file's last line apart is no line: it goes with the
// piece, and the next commit puts it back before its own text. Going out of
// scope without a close abandons too.
TEST(TextAppender, AbandonLeavesTheLastWholeLine)
{
    struct AbandonCase {
        const char* name;
        std::string before;
        std::vector<std::string> stores;
        std::string after_abandon;
        std::vector<std::string> then = {};  // a second commit
        std::string after = "";
    };
    const std::string xs(70000, 'x'), ys(70000, 'y');
    const std::vector<AbandonCase> cases = {
        {"a line in pieces", "old\r\n", {"ab", "cd"}, "old\r\n"},
        {"whole lines stay, the piece goes", "old\r\n", {"one\r\ntwo\r\nth"}, "old\r\none\r\ntwo\r\n"},
        {"pieces over several stores, the line ends in the last", "old\r\n", {"one\r\nt", "wo", "\r\nthr"},
         "old\r\none\r\ntwo\r\n"},
        {"a lone LF ends a line", "old\r\n", {"one\ntw"}, "old\r\none\n"},
        {"a CR is no line end", "old\r\n", {"one\r"}, "old\r\n"},
        {"a CR LF split between stores", "old\r\n", {"one\r", "\n", "tw"}, "old\r\none\r\n"},
        {"longer than a write", "old\r\n", {xs + "\r\n" + ys}, "old\r\n" + xs + "\r\n"},
        {"a long line in pieces", "old\r\n", {xs, ys}, "old\r\n"},
        {"nothing stored: the end marks stay cut", "old\r\n\x1A\x1A", {}, "old\r\n"},
        {"all of it whole", "old\r\n", {"one\r\n"}, "old\r\none\r\n"},
        {"the CR LF before the line goes with it", "old", {"ab"}, "old", {"cd\r\n"}, "old\r\ncd\r\n"},
        {"the CR LF goes, the marks stay cut", "old\x1A\x1A", {"ab"}, "old", {"cd\r\n"}, "old\r\ncd\r\n"},
        {"the CR LF stays before a whole line", "old", {"ab\r\n", "cd"}, "old\r\nab\r\n", {"ef\r\n"},
         "old\r\nab\r\nef\r\n"},
        {"a new file goes back to empty", "", {"ab"}, ""},
    };
    for (const AbandonCase& c : cases) {
        for (bool by_scope : {false, true}) {
            ScopedTempDir dir;
            const std::string name = dir.file("a.txt");
            write_file(name, c.before);
            {
                TextAppender file;
                ASSERT_TRUE(file.open(name.c_str(), false)) << c.name;
                for (const std::string& data : c.stores)
                    ASSERT_TRUE(store(file, data)) << c.name;
                if (!by_scope) {
                    EXPECT_TRUE(file.abandon()) << c.name;
                    EXPECT_FALSE(file.is_open()) << c.name;
                    EXPECT_FALSE(file.store("more\r\n", 6)) << c.name << ": a store after the abandon";
                }
            }
            EXPECT_TRUE(same_bytes(c.after_abandon, read_file(name))) << c.name << (by_scope ? ", by scope" : "");
            if (c.then.empty())
                continue;
            TextAppender next;
            ASSERT_TRUE(next.open(name.c_str(), false)) << c.name;
            for (const std::string& data : c.then)
                ASSERT_TRUE(store(next, data)) << c.name;
            EXPECT_TRUE(next.close()) << c.name;
            EXPECT_TRUE(same_bytes(c.after, read_file(name))) << c.name;
        }
    }
}

// Abandoned, a commit cuts back by its own count of what it stored: under
// the lock no run of the tool writes, so the size seen under it is the end
// of the whole lines, even when a program that takes no lock has written.
TEST(TextAppender, AbandonCutsBackByItsOwnCount)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "old\r\n");
    TextAppender mine;
    ASSERT_TRUE(mine.open(name.c_str(), false));
    ASSERT_TRUE(store(mine, "ab"));
    append_elsewhere(name, "zz\r\n");
    EXPECT_TRUE(mine.abandon());
    EXPECT_TRUE(same_bytes("old\r\n", read_file(name)));
}

// An appender whose commit has not ended cannot begin another: the open
// says why, and the commit in progress goes on, its file the only one
// touched.
TEST(TextAppender, AnOpenOnAnOpenCommitSaysWhyAndLeavesThatCommit)
{
    ScopedTempDir dir;
    const std::string first = dir.file("a.txt");
    const std::string second = dir.file("b.txt");
    write_file(first, "x\r\n");
    TextAppender file;
    ASSERT_TRUE(file.open(first.c_str(), false));
    ASSERT_TRUE(store(file, "1\r\n"));
    EXPECT_FALSE(file.open(second.c_str(), false));
    EXPECT_EQ(Reason::AlreadyOpen, file.error().reason);
    EXPECT_STRNE(reason_text(FileError()), reason_text(file.error()));
    EXPECT_TRUE(file.is_open());
    EXPECT_FALSE(fs::exists(path_of(second))) << "the second file was made";
    EXPECT_TRUE(store(file, "2\r\n"));
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(same_bytes("x\r\n1\r\n2\r\n", read_file(first)));
    // Once ended, the appender begins a commit again, the error forgotten.
    ASSERT_TRUE(file.open(second.c_str(), false));
    EXPECT_EQ(Reason::None, file.error().reason);
    EXPECT_TRUE(file.close());
}

// Every store goes to the end of the file as it is then, also after another
// program appended and after the open looked at the end.
TEST(TextAppender, EveryStoreGoesToTheEnd)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "x\r\n\x1A");
    TextAppender file;
    ASSERT_TRUE(file.open(name.c_str(), false));
    append_elsewhere(name, "o\r\n");
    EXPECT_TRUE(store(file, "1\r\n"));
    append_elsewhere(name, "p\r\n");
    EXPECT_TRUE(store(file, "2\r\n"));
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(same_bytes("x\r\no\r\n1\r\np\r\n2\r\n", read_file(name)));
}

// A second commit to the file waits for the first, and looks at the end
// that the first left: the line the first finished needs no CR LF before
// the next.
TEST(TextAppender, ASecondCommitWaitsAndSeesTheEndTheFirstLeft)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "old\x1A");
    TextAppender first;
    ASSERT_TRUE(first.open(name.c_str(), false));
    ASSERT_TRUE(store(first, "ab"));
    std::atomic<bool> opened{false};
    bool stored = false;
    std::thread second([&] {
        TextAppender file;
        if (!file.open(name.c_str(), false))
            return;
        opened = true;
        stored = store(file, "cd\r\n") && file.close();
    });
    // Not a measure of time: a commit that waits never gets through here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(opened) << "a second commit opened the file while the first held it";
    EXPECT_TRUE(store(first, "\r\n"));
    EXPECT_TRUE(first.close());
    second.join();
    EXPECT_TRUE(stored);
    EXPECT_TRUE(same_bytes("old\r\nab\r\ncd\r\n", read_file(name)));
}

TEST(TextAppender, ALongStoreIsStoredByteForByte)
{
    ScopedTempDir dir;
    std::string disk;
    for (int i = 0; i < 3000; ++i)
        disk += std::string(static_cast<std::size_t>(i % 7), 'q') + (i % 5 == 0 ? "\n" : "\r\n") +
                std::string(static_cast<std::size_t>(i % 5000), 'w');
    disk += "\r\n";
    TextAppender file;
    ASSERT_TRUE(file.open(dir.file("a.txt").c_str(), false));
    EXPECT_TRUE(store(file, disk));
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(same_bytes(disk, read_file(dir.file("a.txt"))));
}

// Offsets past 2 GiB, beyond a 32-bit long (as on Windows): the end mark of
// a large file is still found and cut. Most file systems keep the file
// sparse, so it costs little room.
TEST(TextAppender, CutsTheEndMarkOfAFileLargerThanTwoGiB)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    const std::uintmax_t size = (std::uintmax_t{1} << 31) + 4;
    write_file(name, "");
    fs::resize_file(path_of(name), size - 1);
    append_elsewhere(name, "\x1A");
    ASSERT_EQ(size, fs::file_size(path_of(name)));
    TextAppender file;
    ASSERT_TRUE(file.open(name.c_str(), false));
    EXPECT_TRUE(store(file, "apple\r\n"));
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

TEST(TextAppender, FullDiskFailsTheStoreWithTheSystemsReason)
{
    SKIP_WITHOUT(Fixture::FullDevice);
    TextAppender file;
    ASSERT_TRUE(file.open(full_device().c_str(), false));
    EXPECT_FALSE(store(file, "apple\r\n"));
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(Reason::System, file.error().reason);
#ifndef _WIN32
    EXPECT_EQ(ENOSPC, file.error().code);
#endif
    EXPECT_NE(0, file.error().code);
    EXPECT_STREQ(os_error_text(file.error().code), reason_text(file.error()));
    EXPECT_FALSE(store(file, "more\r\n"));
}

// What cannot be appended to is refused with its reason and left as it
// was: a file without write bits (for root too, whom the system would let
// write it), a FIFO, a directory, a folder that is not there.
TEST(TextAppender, RefusesWhatCannotBeAppendedTo)
{
    ScopedTempDir dir;
    write_file(dir.file("ro.txt"), "keep\r\n\x1A");
    make_read_only(dir.file("ro.txt"));
    fs::create_directory(dir.path() / "sub");
    const bool fifo = missing(Fixture::Fifo).empty() && make_fifo(dir.file("fifo"));

    // The system refuses a read-only file to all but root (on Windows to
    // everyone), the tool to root too, and the reason is the same for
    // everyone. ANY_CODE: the system's refusal, whatever its code.
    constexpr int ANY_CODE = -1;
    const FileError read_only = {Reason::ReadOnly, 0};
#ifdef _WIN32
    const FileError directory = {Reason::System, ANY_CODE};
#else
    const FileError directory = {Reason::System, EISDIR};
#endif
    struct RefusalCase {
        const char* name;
        std::string file;
        FileError why;
    };
    std::vector<RefusalCase> cases = {
        {"read-only file", "ro.txt", read_only},
        {"directory", "sub", directory},
        {"a folder that is not there", "none/a.txt", {Reason::System, kept_code(SystemFailure::PathNotFound)}},
    };
    if (fifo)
        cases.push_back({"FIFO", "fifo", {Reason::NamedPipe, 0}});
    for (const RefusalCase& c : cases) {
        TextAppender file;
        EXPECT_FALSE(file.open(dir.file(c.file).c_str(), false)) << c.name;
        EXPECT_FALSE(file.is_open()) << c.name;
        const FileError& got = file.error();
        if (c.why.code == ANY_CODE) {
            EXPECT_EQ(Reason::System, got.reason) << c.name << ": " << reason_text(got);
            EXPECT_NE(0, got.code) << c.name;
        } else {
            EXPECT_EQ(c.why.reason, got.reason) << c.name << ": " << reason_text(got);
            EXPECT_EQ(c.why.code, got.code) << c.name << ": " << reason_text(got);
        }
    }
#ifndef _WIN32
    // Root, who runs the tests in CI, is refused by the tool; a user other
    // than root by the system first, and the reason must not change.
    if (really_root()) {
        fs::permissions(dir.path(), fs::perms::all);
        ASSERT_EQ(0, seteuid(65534));
        TextAppender file;
        bool opened = file.open(dir.file("ro.txt").c_str(), false);
        FileError got = file.error();
        ASSERT_EQ(0, seteuid(0));
        EXPECT_FALSE(opened);
        EXPECT_EQ(Reason::ReadOnly, got.reason) << "for a user other than root: " << reason_text(got);
    }
#endif
    EXPECT_STREQ("read-only file", reason_text({Reason::ReadOnly, 0}));
    EXPECT_TRUE(same_bytes("keep\r\n\x1A", read_file(dir.file("ro.txt"))));
    EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

#ifndef _WIN32
// A link in a sticky folder that everyone may write to is followed only
// when it is the user's own or the folder owner's: anyone may put a link
// there, to a file they could not write themselves. Elsewhere every link
// is followed. Making a stranger's link takes root.
TEST(TextAppender, FollowsALinkInASharedFolderOnlyOfItsOwnerOrOurs)
{
    if (!really_root())
        GTEST_SKIP() << "root is needed to give a link to another user (lchown); fakeroot's is not enough";
    const uid_t us = geteuid();
    const uid_t stranger = 54321, folder_owner = 54322;
    struct LinkCase {
        const char* name;
        mode_t folder_mode;
        uid_t folder_uid;
        uid_t link_uid;
        bool target_exists;
        bool from_inside;  // the name as the tool has it: in the current folder
        bool refused;
    };
    const LinkCase cases[] = {
        {"a stranger's link in a sticky world-writable folder", 01777, us, stranger, true, false, true},
        {"the same, by its name in the current folder", 01777, us, stranger, true, true, true},
        {"a stranger's link there to a file not yet made", 01777, us, stranger, false, false, true},
        {"a stranger's link in a sticky world-writable folder of a stranger", 01777, folder_owner, stranger, true,
         false, true},
        {"our own link there", 01777, us, us, true, false, false},
        {"our own link there, by its name in the current folder", 01777, us, us, true, true, false},
        {"the folder owner's link there", 01777, folder_owner, folder_owner, true, false, false},
        {"the folder owner's link there to a file not yet made", 01777, folder_owner, folder_owner, false, false,
         false},
        {"a stranger's link in a sticky folder only its owner writes", 01755, us, stranger, true, false, false},
        {"a stranger's link in a sticky folder its group writes", 01775, us, stranger, true, false, false},
        {"a stranger's link in a world-writable folder without the sticky bit", 0777, us, stranger, true, false,
         false},
        {"a stranger's link in a plain folder", 0755, us, stranger, true, false, false},
    };
    for (const LinkCase& c : cases) {
        ScopedTempDir dir;
        const fs::path folder = dir.path() / "shared";
        fs::create_directory(folder);
        const std::string target = dir.file("target.txt");
        if (c.target_exists)
            write_file(target, "t\r\n");
        const std::string link = file_in(folder, "a.txt");
        fs::create_symlink(path_of(target), path_of(link));
        ASSERT_EQ(0, lchown(link.c_str(), c.link_uid, c.link_uid)) << c.name;
        ASSERT_EQ(0, chown(folder.c_str(), c.folder_uid, c.folder_uid)) << c.name;
        ASSERT_EQ(0, chmod(folder.c_str(), c.folder_mode)) << c.name;

        TextAppender file;
        bool opened;
        if (c.from_inside) {
            ScopedCurrentDir inside(folder);
            opened = file.open("a.txt", false);
        } else {
            opened = file.open(link.c_str(), false);
        }
        if (c.refused) {
            EXPECT_FALSE(opened) << c.name;
            EXPECT_EQ(Reason::SharedFolderLink, file.error().reason) << c.name;
            EXPECT_STREQ("symbolic link in a shared folder", reason_text(file.error())) << c.name;
            EXPECT_EQ(c.target_exists, fs::exists(path_of(target))) << c.name;
            if (c.target_exists) {
                EXPECT_TRUE(same_bytes("t\r\n", read_file(target))) << c.name;
            }
        } else {
            ASSERT_TRUE(opened) << c.name << ": " << reason_text(file.error());
            EXPECT_TRUE(store(file, "apple\r\n")) << c.name;
            EXPECT_TRUE(file.close()) << c.name;
            EXPECT_TRUE(same_bytes(c.target_exists ? "t\r\napple\r\n" : "apple\r\n", read_file(target))) << c.name;
        }
        EXPECT_TRUE(fs::is_symlink(path_of(link))) << c.name;
        // Root may empty the folder again whatever its mode.
    }
}

// Another program's lock on a file that ends in LF, which needs nothing
// settled at its end: the open still waits for it, and gives up after
// LOCK_WAIT_MS with the reason Locked, the file untouched; a reader's open
// likewise. A lock given back while the open waits lets it through.
class LockHolder {
public:
    // A child process that takes flock's exclusive lock on the file and
    // holds it until release() or the end of the holder.
    explicit LockHolder(const std::string& name)
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || flock(fd, LOCK_EX) != 0)
                _exit(1);
            char c = 'L';
            if (write(ready[1], &c, 1) != 1)
                _exit(2);
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char c = 0;
        locked_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'L';
        close(ready[0]);
    }
    ~LockHolder() { release(); }
    bool locked() const { return locked_; }
    void release()
    {
        if (hold_ >= 0)
            close(hold_);
        hold_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool locked_ = false;
};

TEST(TextAppender, AnotherProgramsLockIsWaitedForThenFails)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "old\r\n");
    {
        LockHolder holder(name);
        ASSERT_TRUE(holder.locked());
        // The two waits at once: one wait of LOCK_WAIT_MS for both.
        TextAppender appender;
        TextReader reader;
        bool appended = true, opened_to_read = true;
        std::thread appending([&] { appended = appender.open(name.c_str(), false); });
        std::thread reading([&] { opened_to_read = reader.open(name.c_str()); });
        appending.join();
        reading.join();
        EXPECT_FALSE(appended);
        EXPECT_EQ(Reason::Locked, appender.error().reason);
        EXPECT_STREQ("locked by another program", reason_text(appender.error()));
        EXPECT_FALSE(opened_to_read);
        EXPECT_EQ(Reason::Locked, reader.error().reason);
    }
    EXPECT_TRUE(same_bytes("old\r\n", read_file(name)));

    LockHolder holder(name);
    ASSERT_TRUE(holder.locked());
    std::atomic<bool> opened{false};
    bool stored = false;
    std::thread appending([&] {
        TextAppender file;
        opened = file.open(name.c_str(), false);
        stored = opened && store(file, "new\r\n") && file.close();
    });
    // Not a measure of time: while the lock is held the open never returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(opened);
    holder.release();
    appending.join();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(same_bytes("old\r\nnew\r\n", read_file(name)));
}
#endif

}  // namespace
