#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef LEXICUT_EXE
#error "LEXICUT_EXE names the built tool"
#endif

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

ScopedTempDir::~ScopedTempDir()
{
    std::error_code ec;
    // Give back write permission that a test may have taken away.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedCurrentDir::ScopedCurrentDir(const fs::path& dir) : saved_(fs::current_path())
{
    fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    std::error_code ec;
    fs::current_path(saved_, ec);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

Files read_folder(const fs::path& dir)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().filename().string()] = read_file(entry.path().string());
    return files;
}

std::string show_bytes(const std::string& bytes)
{
    const std::size_t shown = 200;
    std::ostringstream s;
    s << '"';
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\n': s << "\\n"; break;
        case '\r': s << "\\r"; break;
        case '\a': s << "\\a"; break;
        case '\\': s << "\\\\"; break;
        case '"': s << "\\\""; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                s << hex;
            } else {
                s << static_cast<char>(c);
            }
        }
    }
    s << '"';
    if (bytes.size() > shown)
        s << "... (" << bytes.size() << " bytes)";
    return s.str();
}

::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return ::testing::AssertionFailure() << "bytes differ at offset " << at << "\n  expected " << show_bytes(expected)
                                         << "\n  actual   " << show_bytes(actual);
}

::testing::AssertionResult same_files(const Files& expected, const Files& actual)
{
    std::ostringstream diff;
    for (const auto& [name, bytes] : expected) {
        auto it = actual.find(name);
        if (it == actual.end())
            diff << "\n  missing " << name;
        else if (auto r = same_bytes(bytes, it->second); !r)
            diff << "\n  " << name << ": " << r.message();
    }
    for (const auto& [name, bytes] : actual)
        if (expected.find(name) == expected.end())
            diff << "\n  unexpected " << name << " = " << show_bytes(bytes);
    if (diff.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "folder differs:" << diff.str();
}

static void set_limit(int resource, long long bytes)
{
    if (bytes < 0)
        return;
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(bytes);
    setrlimit(resource, &lim);
}

ToolRun run_tool(const std::vector<std::string>& args, const fs::path& cwd, const ToolOptions& options)
{
    std::vector<std::string> argv = {LEXICUT_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, options);
}

ToolRun run_program(const std::vector<std::string>& program_argv, const fs::path& cwd, const ToolOptions& options)
{
    ToolRun run;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    std::vector<std::string> argv_store = program_argv;
    std::vector<char*> argv;
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // The tool must cope with a file-size limit by itself.
        signal(SIGXFSZ, SIG_DFL);
        if (chdir(cwd.c_str()) != 0)
            _exit(120);
        set_limit(RLIMIT_FSIZE, options.file_size_limit);
        set_limit(RLIMIT_AS, options.address_space_limit);
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execv(argv[0], argv.data());
        _exit(121);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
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
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        run.signal = WTERMSIG(wstatus);
    return run;
}
