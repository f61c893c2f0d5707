// Paths that only a POSIX system can make: very long and odd names,
// sockets, broken links, device nodes, loop devices and FIFOs, as In File
// and as files of the ABC set. Every run is bounded in time, so a hang
// fails its test.
#include "fault_support.h"
#include "split_case.h"
#include "split_model.h"
#include "test_support.h"
#include "textfile/text_appender.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#endif

namespace {

void make_socket(const fs::path& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    ASSERT_LT(p.size(), sizeof addr.sun_path);
    std::copy(p.begin(), p.end(), addr.sun_path);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
    close(fd);
}

TEST(Paths, OddPathsWorkOrFailWithTheirOwnMessage)
{
    // 15 folders of 250 bytes: a path of some 3,800 bytes, within the system's limit.
    std::string deep;
    for (int i = 0; i < 15; ++i)
        deep += std::string(250, static_cast<char>('a' + i)) + "/";
    std::string too_long;
    while (too_long.size() < 5000)
        too_long += "d/";
    too_long += "x.dic";
    const std::string too_long_name(300, 'n');
    const std::string high = "\xC0\xE1\x80\xFF\xA8.dic";
    const std::string apple = "zoo\r\napple\r\n";
    const Files split = {{"z.txt", "zoo\r\n"}, {"a.txt", "apple\r\n"}};
    const std::vector<SplitCase> cases = {
        {"format directives in an existing name", apple, {},
         [](const fs::path& d) { write_file((d / "%s%n%x%p.dic").string(), "apple\r\n"); }, total(1), 0,
         {{"%s%n%x%p.dic", "apple\r\n"}, {"a.txt", "apple\r\n"}}, {"%s%n%x%p.dic"}},
        {"path of some 3,800 bytes", "", {},
         [&](const fs::path& d) {
             fs::create_directories(d / deep);
             write_file((d / deep / "x.dic").string(), apple);
         },
         total(2), 0, split, {deep + "x.dic"}},
        {"path of 5,000 bytes", "", {}, {}, fatal("Can't Open In File [" + too_long + "]"), 254, {}, {too_long}},
        {"name of 300 bytes", "", {}, {}, fatal("Can't Open In File [" + too_long_name + "]"), 254, {}, {too_long_name}},
        {"bytes 0x80-0xFF in the name", "", {}, [&](const fs::path& d) { write_file((d / high).string(), apple); },
         total(2), 0, {{high, apple}, {"z.txt", "zoo\r\n"}, {"a.txt", "apple\r\n"}}, {high}},
        {"bytes 0x80-0xFF in a missing name", "", {}, {}, fatal("Can't Open In File [" + high + "]"), 254, {}, {high}},
        {"socket as In File", "", {}, [](const fs::path& d) { make_socket(d / "sock"); },
         fatal("Can't Open In File [sock]"), 254, {}, {"sock"}},
        {"dangling link as In File", "", {}, [](const fs::path& d) { fs::create_symlink("gone.dic", d / "link"); },
         fatal("Can't Open In File [link]"), 254, {}, {"link"}},
        {"link loop as In File", "", {}, [](const fs::path& d) { fs::create_symlink("loop", d / "loop"); },
         fatal("Can't Open In File [loop]"), 254, {}, {"loop"}},
        {"/dev/null as In File", "", {}, {}, total(0), 0, {}, {"/dev/null"}},
        {"socket as an Out File", apple, {}, [](const fs::path& d) { make_socket(d / "a.txt"); },
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}},
        // As a shell's >> does: the link's target is created.
        {"dangling link as an Out File", apple, {}, [](const fs::path& d) { fs::create_symlink("made.txt", d / "a.txt"); },
         total(2), 0, {{"z.txt", "zoo\r\n"}, {"made.txt", "apple\r\n"}}},
        {"link into a missing folder as an Out File", apple, {},
         [](const fs::path& d) { fs::create_symlink("nowhere/a.txt", d / "a.txt"); },
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}},
        {"link loop as an Out File", apple, {}, [](const fs::path& d) { fs::create_symlink("a.txt", d / "a.txt"); },
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}},
        {"link to /dev/null as an Out File: its lines are let go", apple, {},
         [](const fs::path& d) { fs::create_symlink("/dev/null", d / "a.txt"); }, total(2), 0, {{"z.txt", "zoo\r\n"}}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// A device node of the set is written as it takes only when it has write
// bits: a read-only one is refused, for root too.
TEST(Paths, ReadOnlyDeviceOfTheSetIsRefused)
{
    if (!really_root())
        GTEST_SKIP() << "root is needed to make device nodes; fakeroot's is not enough";
    ScopedTempDir probe;
    if (mknod(probe.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here (root is needed): " << std::strerror(errno);
    auto null_device = [](mode_t mode) {
        return [mode](const fs::path& d) {
            ASSERT_EQ(0, mknod(file_in(d, "a.txt").c_str(), S_IFCHR | mode, makedev(1, 3)));
        };
    };
    const std::vector<SplitCase> cases = {
        {"read-only device node as an Out File", "zoo\r\napple\r\n", {}, null_device(0444),
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}},
        {"writable device node as an Out File: its lines are let go", "zoo\r\napple\r\n", {}, null_device(0666),
         total(2), 0, {{"z.txt", "zoo\r\n"}}},
    };
    for (const SplitCase& c : cases)
        check(c);
}

// A block device cannot be appended to: every line would land at its start,
// over the line before. It is refused like a FIFO. The device is a loop
// device over a scratch file, which stays as it was.
TEST(Paths, BlockDeviceOfTheSetIsRefused)
{
    ScopedTempDir scratch;
    const std::string backing = scratch.file("disk");
    write_file(backing, std::string(64 * 1024, '\0'));
    struct LoopDevice {
        std::string path;
        ~LoopDevice()
        {
            if (!path.empty()) {
                EXPECT_EQ(0, run_program({"/usr/sbin/losetup", "--detach", path}, "/").status) << path;
            }
        }
    } loop;
    ToolRun attach = run_program({"/usr/sbin/losetup", "--find", "--show", backing}, scratch.path());
    if (attach.status != 0 || attach.out.empty())
        GTEST_SKIP() << "no loop device to be had (losetup and root are needed): " << attach.err;
    loop.path = attach.out.substr(0, attach.out.find('\n'));
    check({"loop device as an Out File", "zoo\r\napple\r\n", {},
           [&](const fs::path& d) { fs::create_symlink(loop.path, d / "a.txt"); },
           fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}}});
    std::string disk(64 * 1024, '?');
    int fd = open(loop.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(disk.size()), pread(fd, disk.data(), disk.size(), 0));
    close(fd);
    EXPECT_TRUE(same_bytes(std::string(64 * 1024, '\0'), disk)) << "the device was written";
}

// Runs the tool on the FIFO fifo of dir, feeding it text once the run has
// opened it.
ToolRun run_on_fed_fifo(const ScopedTempDir& dir, const std::string& fifo, const std::string& text)
{
    ToolRun run;
    std::thread tool([&] {
        ToolOptions o;
        o.kill_after_us = HANG_US;
        run = run_tool({fifo}, dir.path(), o);
    });
    // Opening without waiting fails until the run has opened its end.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 6000; ++tries) {
        fd = open(dir.file(fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(fd, 0) << "the run never opened the FIFO";
    if (fd >= 0) {
        fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }
    tool.join();
    return run;
}

// A FIFO as the In File is read like a pipe. Like any reader of a FIFO, the
// run waits until something opens it for writing.
TEST(Paths, FifoAsInFileWaitsForItsWriter)
{
    {
        ScopedTempDir dir;
        ASSERT_TRUE(make_fifo(dir.file("in")));
        ToolOptions o;
        o.kill_after_us = 300'000;
        ToolRun run = run_tool({"in"}, dir.path(), o);
        EXPECT_TRUE(run.killed);
        EXPECT_EQ("", run.out);
        EXPECT_TRUE(read_folder(dir.path()).empty());
    }
    {
        ScopedTempDir dir;
        ASSERT_TRUE(make_fifo(dir.file("in")));
        ToolRun run = run_on_fed_fifo(dir, "in", "apple\r\nzoo\r\n\x1A" "more\r\n");
        EXPECT_EQ(0, run.status);
        EXPECT_TRUE(same_bytes(total(2), run.out));
        EXPECT_TRUE(same_files({{"a.txt", "apple\r\n"}, {"z.txt", "zoo\r\n"}}, read_folder(dir.path())));
    }
    // A FIFO of the set split into itself: appending would put the line back
    // into the FIFO that is being read, without end.
    {
        ScopedTempDir dir;
        ASSERT_TRUE(make_fifo(dir.file("a.txt")));
        ToolRun run = run_on_fed_fifo(dir, "a.txt", "apple\r\n");
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(251, run.status);
        EXPECT_TRUE(same_bytes(fatal("Can't Open Out File [a.txt]"), run.out));
    }
}

// Opened for appending, a FIFO would swallow the text: it is refused, also
// when a reader waits at its other end, and that reader gets nothing.
TEST(TextAppenderOpen, RefusesAFifoForAppending)
{
    ScopedTempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    TextAppender file;
    EXPECT_FALSE(file.open(fifo.c_str(), false));
    EXPECT_EQ(Reason::NamedPipe, file.error().reason);
    EXPECT_STREQ("named pipe", reason_text(file.error()));

    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(file.open(fifo.c_str(), false));
    EXPECT_EQ(Reason::NamedPipe, file.error().reason);
    EXPECT_FALSE(file.store("apple\r\n", 7));
    // No writer left and nothing in the FIFO: the end at once.
    char buf[16];
    EXPECT_EQ(0, read(reader, buf, sizeof buf));
    close(reader);
}

#if defined(__linux__) && defined(SYS_openat2)
// Runs body in a child, under a filter of the system's calls that refuses
// call with refusal; the child's exit status (body's), or -1.
template <class Body>
int under_refusal(int call, int refusal, Body body)
{
    pid_t child = ::fork();
    if (child == -1)
        return -1;
    if (child == 0) {
        struct sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(refusal) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(120);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs the tool on in from folder, under such a filter; its exit status,
// or -1.
int run_refusing(const std::string& tool, int call, int refusal, const std::string& in, const std::string& folder)
{
    return under_refusal(call, refusal, [&] {
        int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet < 0 || ::dup2(quiet, 1) < 0 || ::chdir(folder.c_str()) != 0)
            return 122;
        ::execl(tool.c_str(), tool.c_str(), in.c_str(), static_cast<char*>(nullptr));
        return 121;
    });
}

// Where a filter of the system's calls refuses the open that follows no
// link (EPERM, as container runtimes that predate it do) or the kernel
// lacks it (ENOSYS), the In File is opened by the walk all the same, by a
// plain name or by an own link.
TEST(Paths, AnInFileIsReadWhereTheOpenThatFollowsNoLinkIsRefused)
{
    const std::vector<std::string> command = tool_command();
    if (command.size() != 1)
        GTEST_SKIP() << "the filter would judge the emulator's calls";
    for (int refusal : {EPERM, ENOSYS}) {
        for (bool by_link : {false, true}) {
            SCOPED_TRACE(std::string(std::strerror(refusal)) + (by_link ? ", by a link" : ""));
            ScopedTempDir scratch, dir;
            write_file(scratch.file("words.dic"), "apple\r\nbanana\r\n");
            const std::string in = by_link ? scratch.file("link.dic") : scratch.file("words.dic");
            if (by_link) {
                ASSERT_EQ(0, ::symlink("words.dic", in.c_str()));
            }
            EXPECT_EQ(0, run_refusing(command[0], SYS_openat2, refusal, in, dir.path()));
            EXPECT_EQ((Files{{"a.txt", "apple\r\n"}, {"b.txt", "banana\r\n"}}), read_folder(dir.path()));
        }
    }
}

#if defined(SYS_statx)
// The look at a file asks statx for its size, type, mode and owner; where a
// filter refuses statx or the kernel lacks it, fstat tells the same. A set
// whose files need each of these (an end without CR LF to settle, a Ctrl-Z
// to cut back to, a read-only file, an empty one) ends as a run without
// the filter leaves it, with the same status.
TEST(Paths, TheLookAtAFileIsTheSameWhereStatxIsRefused)
{
    const std::vector<std::string> command = tool_command();
    if (command.size() != 1)
        GTEST_SKIP() << "the filter would judge the emulator's calls";
    // Root writes a read-only file: that case then runs as the others.
    const bool read_only = !really_root();
    auto make_set = [read_only](const ScopedTempDir& dir) {
        write_file(dir.file("a.txt"), "apricot");
        write_file(dir.file("b.txt"), "berry\r\n\x1A");
        write_file(dir.file("c.txt"), "");
        write_file(dir.file("d.txt"), "date\r\n");
        if (read_only)
            ::chmod(dir.file("d.txt").c_str(), 0444);
    };
    ScopedTempDir scratch, plain;
    write_file(scratch.file("words.dic"), "apple\r\nbanana\r\ncherry\r\n\xE0\r\ndate\r\n");
    make_set(plain);
    const std::string in = scratch.file("words.dic");
    const int want = run_refusing(command[0], -1, EPERM, in, plain.path());
    ASSERT_NE(-1, want);
    const Files expected = read_folder(plain.path());
    ASSERT_EQ(read_only, want != 0) << "d.txt is read-only only to others than root";
    ASSERT_EQ("apricot\r\napple\r\n", expected.at("a.txt")) << "the end settled without the filter";
    ASSERT_EQ("berry\r\nbanana\r\n", expected.at("b.txt")) << "cut back to the Ctrl-Z";
    for (int refusal : {EPERM, ENOSYS}) {
        SCOPED_TRACE(std::strerror(refusal));
        // A 32-bit C library makes fstat itself of statx, for 64-bit times,
        // and goes to the older call only where the kernel lacks statx: a
        // filter's EPERM then leaves no way to look at a file at all.
        const int fstat_works = under_refusal(SYS_statx, refusal, [] {
            struct stat st;
            return ::fstat(0, &st) == 0 ? 0 : 1;
        });
        ASSERT_NE(-1, fstat_works);
        if (fstat_works != 0) {
            std::printf("skipped: the C library's fstat is refused with statx here\n");
            continue;
        }
        ScopedTempDir dir;
        make_set(dir);
        EXPECT_EQ(want, run_refusing(command[0], SYS_statx, refusal, in, dir.path()));
        EXPECT_EQ(expected, read_folder(dir.path()));
    }
}
#endif
#endif

}  // namespace
