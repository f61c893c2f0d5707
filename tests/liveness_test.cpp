// Input that trickles in through a pipe or a FIFO is split as it comes: a
// line that has arrived is in its file before the tool waits for more, so a
// set being filled from a slow producer can be read while it grows.
#include "split_case.h"
#include "test_support.h"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Waits up to bound for the folder to hold exactly these files.
bool folder_becomes(const fs::path& dir, const Files& want, std::chrono::seconds bound)
{
    auto until = std::chrono::steady_clock::now() + bound;
    while (read_folder(dir) != want) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void write_all(int fd, const std::string& bytes)
{
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
}

// The writing end of the FIFO, once the run has opened its reading end;
// -1 if it has not within the bound.
int open_for_writing(const std::string& fifo, std::chrono::seconds bound)
{
    auto until = std::chrono::steady_clock::now() + bound;
    // Opening without waiting fails until the run has opened its end.
    int fd;
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, 0);
    return fd;
}

TEST(Liveness, LinesFromAPipeAreInTheirFilesWhileTheWriterWaits)
{
    const auto bound = std::chrono::seconds(30);
    for (const char* how : {"FIFO", "pipe as /dev/stdin"}) {
        ScopedTempDir dir, scratch;
        ToolOptions options;
        options.kill_after_us = RUN_DEADLINE_US;  // a run that never ends fails too
        std::string in_path = "/dev/stdin";
        int from_test = -1;  // the tool's standard input, when it is a pipe
        int to_tool = -1;
        if (std::string(how) == "FIFO") {
            in_path = scratch.file("in");
            ASSERT_EQ(0, ::mkfifo(in_path.c_str(), 0600));
        } else {
            int fds[2];
            ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));  // the tool must not hold the write end
            from_test = options.stdin_fd = fds[0];
            to_tool = fds[1];
        }
        ToolRun run;
        std::thread tool([&] { run = run_tool({in_path}, dir.path(), options); });
        if (to_tool < 0)
            to_tool = open_for_writing(in_path, bound);
        EXPECT_GE(to_tool, 0) << how << ": the run never opened the FIFO";
        if (to_tool >= 0) {
            // A group of lines, and a line split between two writes: each is
            // in its file while the writer still holds the pipe open.
            write_all(to_tool, "apple\r\napricot\r\nzoo\r\n");
            EXPECT_TRUE(folder_becomes(dir.path(), {{"a.txt", "apple\r\napricot\r\n"}, {"z.txt", "zoo\r\n"}}, bound))
                << how;
            write_all(to_tool, "avo");
            write_all(to_tool, "cado\r");
            write_all(to_tool, "\n7up\r\n");
            EXPECT_TRUE(folder_becomes(dir.path(),
                                       {{"a.txt", "apple\r\napricot\r\navocado\r\n"},
                                        {"z.txt", "zoo\r\n"},
                                        {"errors.txt", "7up\r\n"}},
                                       bound))
                << how;
            ::close(to_tool);
        }
        tool.join();
        if (from_test >= 0)
            ::close(from_test);  // only now: the run may have started late
        EXPECT_FALSE(run.killed) << how;
        EXPECT_EQ(0, run.status) << how;
    }
}

// A first line shorter than a byte order mark, or one that begins as a
// mark does, is in its file while the writer waits: the look for a mark
// holds back no byte that has already shown it makes none.
TEST(Liveness, AFirstLineThatRulesOutAMarkIsNotHeldBack)
{
    const auto bound = std::chrono::seconds(30);
    struct Row {
        const char* name;
        std::string line;
        const char* file;
    };
    const Row rows[] = {
        {"shorter than a mark", "z\r\n", "z.txt"},
        {"the first byte of a mark", "\xFF\r\n", "32.txt"},
        {"the first two bytes of the UTF-8 mark", "\xEF\xBB\r\n", "16.txt"},
        {"the first three bytes of the UTF-32 BE mark", std::string("\0\0\xFE\n", 4), "errors.txt"},
    };
    for (const Row& row : rows) {
        ScopedTempDir dir;
        ToolOptions options;
        options.kill_after_us = RUN_DEADLINE_US;
        int fds[2];
        ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
        options.stdin_fd = fds[0];
        ToolRun run;
        std::thread tool([&] { run = run_tool({"/dev/stdin"}, dir.path(), options); });
        write_all(fds[1], row.line);
        std::string stored = row.line.back() == '\n' && row.line[row.line.size() - 2] != '\r'
                                 ? row.line.substr(0, row.line.size() - 1) + "\r\n"
                                 : row.line;
        EXPECT_TRUE(folder_becomes(dir.path(), {{row.file, stored}}, bound)) << row.name;
        ::close(fds[1]);
        tool.join();
        ::close(fds[0]);
        EXPECT_FALSE(run.killed) << row.name;
        EXPECT_EQ(0, run.status) << row.name;
    }
}

}  // namespace
