// Helpers shared by the tests: a fresh temporary folder per test, whole-file
// reads and writes, byte-exact comparison with a readable dump, a way to run
// the built tool as a child process, and the fixtures that differ between
// platforms. What differs lives in test_support_posix.cpp and
// test_support_win32.cpp; the tests themselves know no platform.
#ifndef LEXICUT_TESTS_TEST_SUPPORT_H
#define LEXICUT_TESTS_TEST_SUPPORT_H

#include "file_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Paths as the tool takes them: strings of bytes, in the ANSI code page on
// Windows. fs::path would read a narrow string there as UTF-8, so a name in
// Windows-1251 goes through these, never through fs::path(std::string) or
// path::string().
fs::path path_of(const std::string& bytes);
std::string bytes_of(const fs::path& path);
// The file name in the folder dir, as bytes.
std::string file_in(const fs::path& dir, const std::string& name);

// A new empty folder, removed with everything in it when the test ends.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return file_in(path_, name); }

private:
    fs::path path_;
};

// Makes the folder the current working directory for a scope.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const fs::path& dir);
    ~ScopedCurrentDir();

private:
    fs::path saved_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Name to content of every regular file in a folder.
using Files = std::map<std::string, std::string>;
Files read_folder(const fs::path& dir);

// show_bytes() of file_bytes.h shows bytes in the messages.
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual);
::testing::AssertionResult same_files(const Files& expected, const Files& actual);

struct ToolRun {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status as the shell sees it, 0-255
    int signal = 0;   // the signal that ended it, or 0
    bool killed = false;       // run_tool killed it at kill_after_us
    bool core_dumped = false;  // it died leaving a core image
    long long max_rss_kb = -1; // its peak resident memory, -1 where unknown
};

struct ToolOptions {
    long long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, -1 for none
    long long address_space_limit = -1; // RLIMIT_AS in bytes, -1 for none
    long long core_size_limit = 0;      // RLIMIT_CORE in bytes, -1 for no limit
    // SIGKILL this long after the start, -1 for never: a deliberate kill, or
    // a bound on a run that might hang.
    long long kill_after_us = -1;
    // POSIX only: the signal sent at kill_after_us instead of SIGKILL, 0 for
    // SIGKILL. A run still going 30 s after it gets SIGKILL.
    int kill_signal = 0;
    // Standard input from this descriptor of the test (POSIX), -1 for the
    // null device. The descriptor stays the test's to close.
    int stdin_fd = -1;
    // The arguments are UTF-8 (on Windows, where they are otherwise in the
    // ANSI code page): a name of any script reaches the tool as it is.
    bool args_in_utf8 = false;
};

// The tool under test: the one the environment's LEXICUT_EXE names (an
// installed /usr/bin/lexicut, say), else the one this build made.
std::string tool_path();
// The words that start the tool under test: its path, behind the
// emulator's when the tests run under qemu-user.
std::vector<std::string> tool_command();
// Runs the built tool with args in the folder cwd.
ToolRun run_tool(const std::vector<std::string>& args, const fs::path& cwd, const ToolOptions& options = {});
// Runs argv[0], a path to a program, with the rest as its arguments, as
// run_tool does.
ToolRun run_program(const std::vector<std::string>& argv, const fs::path& cwd, const ToolOptions& options = {});

// A UTF-8 name as the tool's messages give it on a standard output or error
// that is no console: the same bytes on POSIX, in the ANSI code page on
// Windows (a letter the page lacks as the page stands for it).
std::string as_shown(const std::string& utf8);
// A path from UTF-8, and back.
fs::path path_of_utf8(const std::string& utf8);
std::string utf8_of(const fs::path& path);

// Failures of the system that the tests meet, each with its code on POSIX
// (errno) and on Windows.
enum class SystemFailure {
    NotFound,      // ENOENT, ERROR_FILE_NOT_FOUND
    PathNotFound,  // ENOENT, ERROR_PATH_NOT_FOUND: a folder on the way is missing
    AccessDenied,  // EACCES, ERROR_ACCESS_DENIED
    DiskFull,      // ENOSPC, ERROR_DISK_FULL
};
// The code the file layer keeps for it (os_last_error).
int kept_code(SystemFailure failure);
// The system's text for it, as the tool's standard error gives it:
// strerror's on POSIX; on Windows FormatMessageW's, in the system's
// language, without its closing full stop, in the ANSI code page.
std::string system_reason(SystemFailure failure);

// Another program holds the file open, sharing reads (share_reads) or
// nothing, as an editor or a spreadsheet does: from when the constructor
// returns for hold_ms milliseconds, or with -1 until the HeldFile goes.
// The destructor waits until that program has let go.
class HeldFile {
public:
    HeldFile(const std::string& file, bool share_reads, int hold_ms);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A file of the source tree, by its path from the top.
std::string source_file(const std::string& relative);

// Takes away every write permission bit; on Windows that sets the read-only
// attribute. ScopedTempDir gives the permission back before removing.
void make_read_only(const std::string& file);

// A pipe that is opened by its name, path(), once: a thread writes the
// pieces in turn, pausing after each so that a reader's calls end where the
// pieces end, and then closes its end; with stays_open, only when the
// FedPipe goes.
class FedPipe {
public:
    explicit FedPipe(std::vector<std::string> pieces, bool stays_open = false);
    ~FedPipe();
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;
    const std::string& path() const { return path_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string path_;
};

// Fixtures that some platforms lack. A test that needs one skips, with the
// reason, where it is missing.
enum class Fixture {
    FullDevice,         // full_device(): a device that refuses every write as a full disk does
    UnreadableFile,     // unreadable_file(): a file that opens, but whose reads fail
    SymbolicLinks,      // fs::create_symlink
    FileSizeLimit,      // ToolOptions::file_size_limit
    AddressSpaceLimit,  // ToolOptions::address_space_limit
    ShellPipe,          // sh, cat and /dev/stdin
    HighByteNames,      // file names and arguments in Windows-1251, bytes 0x80-0xFF
    Fifo,               // make_fifo(): a FIFO of the file system
    TracedCalls,        // strace, run on the tool, sees the tool's own system calls
    HeldOpen,           // HeldFile: an open by another program that keeps others from writing
};

// Empty when the fixture is at hand here; otherwise why it is not.
std::string missing(Fixture fixture);
std::string full_device();
std::string unreadable_file();
#ifndef _WIN32
// The program of that name on PATH, empty when there is none.
std::string find_program(const std::string& name);

// Sets var to the program's path; without it the test is skipped, or
// fails under CI, which installs every program the tests need.
#define FIND_PROGRAM_OR_SKIP(var, name)                       \
    const std::string var = find_program(name);               \
    if (var.empty()) {                                        \
        if (std::getenv("CI") != nullptr)                     \
            FAIL() << name " is not installed";               \
        GTEST_SKIP() << name " is not installed";             \
    }

// Whether the process has root's powers indeed, as the kernel counts its
// effective user: under fakeroot geteuid() says 0, but the process can
// neither switch users with seteuid nor pass a file's permissions.
bool really_root();
#endif
// Makes a FIFO by the name file; false if it could not be made.
bool make_fifo(const std::string& file);
// Removes the files in dir that the platform's own calls cannot remove
// (FIFOs under Wine); ScopedTempDir calls it before it removes the folder.
void remove_special_files(const fs::path& dir);

#define SKIP_WITHOUT(fixture)                                               \
    if (std::string why_missing = missing(fixture); !why_missing.empty()) \
    GTEST_SKIP() << why_missing

#endif
