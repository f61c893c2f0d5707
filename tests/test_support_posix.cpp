// The POSIX side of the test helpers: folders from mkdtemp, the tool run by
// fork and exec with its limits, and the fixtures Linux has at hand.
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

fs::path path_of(const std::string& bytes)
{
    return fs::path(bytes);
}

std::string bytes_of(const fs::path& path)
{
    return path.string();
}

ScopedTempDir::ScopedTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lexicut-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = buf.data();
}

static void set_limit(int resource, long long bytes)
{
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(bytes);
    setrlimit(resource, &lim);
}

static long long micros_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

bool really_root()
{
    if (geteuid() != 0)
        return false;
    // "Uid:\treal\teffective\tsaved\tfs", which no preloaded library
    // rewrites.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            unsigned long real = 0, effective = 1;
            ids >> real >> effective;
            return effective == 0;
        }
    return true;
}

std::vector<std::string> tool_command()
{
#ifdef LEXICUT_EMULATOR
    // The tests run under the emulator, but what they start runs on the
    // machine itself: the tool needs the emulator too.
    return {LEXICUT_EMULATOR, tool_path()};
#else
    return {tool_path()};
#endif
}

ToolRun run_program(const std::vector<std::string>& program_argv, const fs::path& cwd, const ToolOptions& options)
{
    ToolRun run;
    // Close-on-exec, so that a tool started at the same time by another
    // thread does not hold these pipes open.
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    std::vector<std::string> argv_store = program_argv;
    std::vector<char*> argv;
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the test may have threads.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (options.stdin_fd >= 0) {
            dup2(options.stdin_fd, 0);
        } else {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
        }
        // The tool must cope with a file-size limit and a closed pipe by
        // itself.
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(cwd.c_str()) != 0)
            _exit(120);
        if (options.file_size_limit >= 0)
            set_limit(RLIMIT_FSIZE, options.file_size_limit);
        if (options.address_space_limit >= 0)
            set_limit(RLIMIT_AS, options.address_space_limit);
        set_limit(RLIMIT_CORE, options.core_size_limit >= 0 ? options.core_size_limit : static_cast<long long>(RLIM_INFINITY));
        execv(argv[0], argv.data());
        _exit(121);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        ADD_FAILURE() << "fork failed";
        return run;
    }
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    bool hard_killed = false;
    while (open_fds > 0) {
        int wait_ms = -1;
        if (options.kill_after_us >= 0 && !hard_killed) {
            // A signal other than SIGKILL may be caught: the run then gets
            // a while to end by itself before it is killed.
            long long due = options.kill_after_us + (run.killed ? 30'000'000 : 0);
            long long left = due - micros_since(start);
            if (left <= 0) {
                int signo = run.killed || options.kill_signal == 0 ? SIGKILL : options.kill_signal;
                kill(pid, signo);
                hard_killed = signo == SIGKILL;
                run.killed = true;
                continue;
            }
            wait_ms = static_cast<int>(std::min<long long>((left + 999) / 1000, 1000));
        }
        int ready = poll(fds, 2, wait_ms);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // The pipes close when the tool ends; a kill still due is not sent to a
    // process that has already ended, and the exit is told apart by its status.
    int wstatus = 0;
    struct rusage usage;
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    run.max_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
        run.killed = false;
    } else if (WIFSIGNALED(wstatus)) {
        run.signal = WTERMSIG(wstatus);
        run.core_dumped = WCOREDUMP(wstatus);
    }
    return run;
}

// The reading end is left open, and open across exec, so that a tool run
// in between can open /dev/fd/N too; the writing end is closed on exec, so
// that the reader sees the end once the thread has closed it.
struct FedPipe::State {
    int read_fd = -1;
    int write_fd = -1;  // still open when the pipe stays open
    std::thread writer;
};

FedPipe::FedPipe(std::vector<std::string> pieces, bool stays_open) : state_(new State)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    state_->read_fd = fds[0];
    if (stays_open)
        state_->write_fd = fds[1];
    path_ = "/dev/fd/" + std::to_string(fds[0]);
    state_->writer = std::thread([pieces = std::move(pieces), fd = fds[1], stays_open] {
        for (const std::string& piece : pieces) {
            if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!stays_open)
            close(fd);
    });
}

FedPipe::~FedPipe()
{
    if (state_->writer.joinable())
        state_->writer.join();
    if (state_->write_fd >= 0)
        close(state_->write_fd);
    if (state_->read_fd >= 0)
        close(state_->read_fd);
}

std::string as_shown(const std::string& utf8)
{
    return utf8;
}

fs::path path_of_utf8(const std::string& utf8)
{
    return fs::path(utf8);
}

std::string utf8_of(const fs::path& path)
{
    return path.string();
}

int kept_code(SystemFailure failure)
{
    switch (failure) {
    case SystemFailure::NotFound:
    case SystemFailure::PathNotFound:
        return ENOENT;
    case SystemFailure::AccessDenied:
        return EACCES;
    case SystemFailure::DiskFull:
        return ENOSPC;
    }
    return 0;
}

std::string system_reason(SystemFailure failure)
{
    return std::strerror(kept_code(failure));
}

// POSIX opens never keep others out: there is no program to start.
struct HeldFile::State {};

HeldFile::HeldFile(const std::string&, bool, int)
{
    ADD_FAILURE() << missing(Fixture::HeldOpen);
}

HeldFile::~HeldFile() = default;

std::string missing(Fixture fixture)
{
    if (fixture == Fixture::HeldOpen)
        return "a POSIX open never keeps another program from writing the file";
#ifdef LEXICUT_EMULATOR
    // The tool is a program of another machine, run by qemu-user.
    switch (fixture) {
    case Fixture::AddressSpaceLimit:
        return "qemu-user keeps an address-space limit to itself: passed on, it would limit the emulator";
    case Fixture::TracedCalls:
        return "the tool runs under " LEXICUT_EMULATOR ", and strace would see the emulator's system calls";
    default:
        break;
    }
#else
    (void)fixture;
#endif
    return "";
}

std::string full_device()
{
    return "/dev/full";
}

std::string unreadable_file()
{
    // Opens like a file; reading at offset 0, where nothing is mapped, fails.
    return "/proc/self/mem";
}

bool make_fifo(const std::string& file)
{
    return mkfifo(file.c_str(), 0600) == 0;
}

void remove_special_files(const fs::path&)
{
}

std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}
