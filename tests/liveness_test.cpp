// Input that trickles in through a pipe or a FIFO is split as it comes: a
// line that has arrived is in its file before the tool waits for more, so a
// set being filled from a slow producer can be read while it grows.
#include "test_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The tool running in dir on in_path, its standard input read from
// stdin_fd (or /dev/null when -1), standard output thrown away.
pid_t start_tool(const fs::path& dir, const std::string& in_path, int stdin_fd)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(stdin_fd >= 0 ? stdin_fd : null, 0);
        ::dup2(null, 1);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        std::vector<std::string> command = tool_command();
        command.push_back(in_path);
        std::vector<char*> argv;
        for (std::string& arg : command)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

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

// The exit status, killing the tool if it has not ended within the bound.
int finish(pid_t pid, std::chrono::seconds bound)
{
    auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Liveness, LinesFromAPipeAreInTheirFilesWhileTheWriterWaits)
{
    const auto bound = std::chrono::seconds(30);
    for (const char* how : {"FIFO", "pipe as /dev/stdin"}) {
        ScopedTempDir dir, scratch;
        int to_tool = -1;
        pid_t pid;
        if (std::string(how) == "FIFO") {
            std::string fifo = scratch.file("in");
            ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
            pid = start_tool(dir.path(), fifo, -1);
            to_tool = ::open(fifo.c_str(), O_WRONLY);  // waits for the tool to open it
        } else {
            int fds[2];
            ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));  // the tool must not hold the write end
            pid = start_tool(dir.path(), "/dev/stdin", fds[0]);
            ::close(fds[0]);
            to_tool = fds[1];
        }
        ASSERT_GT(pid, 0) << how;
        ASSERT_GE(to_tool, 0) << how;

        // A group of lines, and a line split between two writes: each is in
        // its file while the writer still holds the pipe open.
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
        EXPECT_EQ(0, finish(pid, bound)) << how;
    }
}

}  // namespace
