// The helpers that are the same on every platform.
#include "test_support.h"

#include <cstdlib>
#include <sstream>
#include <utility>

#ifndef LEXICUT_SOURCE_DIR
#error "LEXICUT_SOURCE_DIR is the top of the source tree"
#endif
#ifndef LEXICUT_EXE
#error "LEXICUT_EXE names the built tool"
#endif

namespace {

// Made absolute before any test changes the current folder: on Windows a
// path such as /src/x names a different file on each drive.
const fs::path SOURCE_DIR = fs::absolute(LEXICUT_SOURCE_DIR);

}  // namespace

std::string tool_path()
{
    // A variable that is set but empty counts as unset, so the built-in path is used.
    const char* given = std::getenv("LEXICUT_EXE");
    return given != nullptr && *given != '\0' ? given : LEXICUT_EXE;
}

ScopedTempDir::~ScopedTempDir()
{
    // The filesystem calls here take an error_code, because an exception leaving a destructor
    // would end the whole test program; what they report is dropped.
    std::error_code ec;
    remove_special_files(path_);
    // Give back write permission that a test may have taken away: Windows
    // removes no read-only file, POSIX nothing from a read-only folder.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// saved_ is filled before the body changes the folder, so it holds the folder to go back to. If
// the change throws, the destructor does not run, and there is nothing to undo.
ScopedCurrentDir::ScopedCurrentDir(const fs::path& dir) : saved_(fs::current_path())
{
    fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    std::error_code ec;
    fs::current_path(saved_, ec);
}

std::string file_in(const fs::path& dir, const std::string& name)
{
    return bytes_of(dir / path_of(name));
}

std::string read_file(const std::string& path)
{
    return file_bytes(path_of(path));
}

void write_file(const std::string& path, const std::string& bytes)
{
    // ADD_FAILURE marks the test as failed but lets it run on, so later checks may fail as a
    // result of this one.
    if (!put_bytes(path_of(path), bytes))
        ADD_FAILURE() << "cannot write " << path;
}

Files read_folder(const fs::path& dir)
{
    Files files;
    // The bindings are not const, so that the content can be moved into the map instead of copied.
    for (auto& [name, bytes] : regular_files(dir))
        files[bytes_of(name)] = std::move(bytes);
    return files;
}

::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    // Stops at the first difference or at the end of the shorter string: "abc" against "abcd"
    // gives offset 3.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return ::testing::AssertionFailure() << "bytes differ at offset " << at << "\n  expected " << show_bytes(expected)
                                         << "\n  actual   " << show_bytes(actual);
}

::testing::AssertionResult same_files(const Files& expected, const Files& actual)
{
    // Differences are gathered, not returned at the first one, so a single failure message shows
    // every file that is missing, changed or unexpected.
    std::ostringstream diff;
    for (const auto& [name, bytes] : expected) {
        auto it = actual.find(name);
        if (it == actual.end())
            diff << "\n  missing " << name;
        else if (auto r = same_bytes(bytes, it->second); !r)
            diff << "\n  " << name << ": " << r.message();
    }
    // The loop above sees only expected names; this one finds the files that exist in actual
    // alone.
    for (const auto& [name, bytes] : actual)
        if (expected.find(name) == expected.end())
            diff << "\n  unexpected " << name << " = " << show_bytes(bytes);
    if (diff.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "folder differs:" << diff.str();
}

ToolRun run_tool(const std::vector<std::string>& args, const fs::path& cwd, const ToolOptions& options)
{
    // The command may be more than one word, so the arguments go behind all of it.
    std::vector<std::string> argv = tool_command();
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, options);
}

std::string source_file(const std::string& relative)
{
    return bytes_of(SOURCE_DIR / relative);
}

void make_read_only(const std::string& file)
{
    std::error_code ec;
    // With the remove option only the named bits are cleared; read and execute permissions stay as
    // they were.
    fs::permissions(path_of(file), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    if (ec)
        ADD_FAILURE() << "cannot make " << file << " read-only: " << ec.message();
}
