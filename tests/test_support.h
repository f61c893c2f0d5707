// Helpers shared by the tests: a fresh temporary folder per test, whole-file
// reads and writes, byte-exact comparison with a readable dump, and a way to
// run the built tool as a child process.
#ifndef LEXICUT_TESTS_TEST_SUPPORT_H
#define LEXICUT_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A new empty folder, removed with everything in it when the test ends.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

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

// Bytes shown so that CR, LF, NUL and high bytes are visible.
std::string show_bytes(const std::string& bytes);
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual);
::testing::AssertionResult same_files(const Files& expected, const Files& actual);

struct ToolRun {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status as the shell sees it, 0-255
    int signal = 0;   // the signal that ended it, or 0
};

struct ToolOptions {
    long long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, -1 for none
    long long address_space_limit = -1; // RLIMIT_AS in bytes, -1 for none
};

// Runs the built tool with args in the folder cwd.
ToolRun run_tool(const std::vector<std::string>& args, const fs::path& cwd, const ToolOptions& options = {});
// Runs argv[0], a path to a program, with the rest as its arguments, as
// run_tool does.
ToolRun run_program(const std::vector<std::string>& argv, const fs::path& cwd, const ToolOptions& options = {});

#endif
