// Files past 4 GiB, where a 32-bit file offset ends: a file of the set
// whose end lies there, appended to, and an In File that large, split, its
// size taken under the shared lock and its tail looked at out there. The
// files are sparse, a few blocks on disk, and go with their folder; where
// the file system keeps no sparse files the tests skip.
#include "split_case.h"
#include "test_support.h"

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#endif

namespace {

using namespace std::string_literals;

constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;

// How far the file is first made to reach with a hole, to see whether the
// file system keeps holes; what more than a tenth of it on disk means that
// it does not.
constexpr std::uint64_t PROBE_BYTES = std::uint64_t{64} << 20;

// The bytes the file takes on disk, or -1 if it cannot be told.
long long allocated_bytes(const std::string& name)
{
#ifdef _WIN32
    // Its allocation as the file system gives it: GetCompressedFileSize
    // gives the size under Wine.
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    FILE_STANDARD_INFO info = {};
    BOOL got = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
    CloseHandle(file);
    return got ? static_cast<long long>(info.AllocationSize.QuadPart) : -1;
#else
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_blocks) * 512;
#endif
}

// Windows gives a file holes only when it is marked sparse; elsewhere the
// file system does it by itself.
void mark_sparse(const std::string& name)
{
#ifdef _WIN32
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    CloseHandle(file);
#else
    (void)name;
#endif
}

// Writes bytes at offset, past the end of the file: what lies between is a
// hole. The library's streams take 64-bit offsets whatever the build asks
// of the C library, so the file is made as it should be even where the tool
// could not open it.
bool write_at(const std::string& name, std::uint64_t offset, const std::string& bytes)
{
    std::fstream out(path_of(name), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Up to count bytes of the file from offset on; what is past its end is
// not there.
std::string read_at(const std::string& name, std::uint64_t offset, std::size_t count)
{
    std::ifstream in(path_of(name), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// A file of the test: head at its start, a hole, tail at tail_at; after the
// run it holds the same up to tail_at and then after.
struct LargeFile {
    std::string name;
    std::string head;
    std::uint64_t tail_at;
    std::string tail;
    std::string after;
};

struct LargeCase {
    const char* name;
    std::vector<LargeFile> large;
    Files small_before;
    Files small_after;  // every other file afterwards
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Makes the file; an empty string when done, else why the test skips.
std::string make_large(const fs::path& dir, const LargeFile& file)
{
    const std::string name = file_in(dir, file.name);
    write_file(name, file.head);
    mark_sparse(name);
    if (!write_at(name, PROBE_BYTES - 1, "\0"s)) {
        ADD_FAILURE() << "cannot extend " << name;
        return "";
    }
    long long taken = allocated_bytes(name);
    if (taken < 0) {
        ADD_FAILURE() << "cannot tell the room " << name << " takes";
        return "";
    }
    if (static_cast<std::uint64_t>(taken) > PROBE_BYTES / 10)
        return "no sparse files here: a file of " + std::to_string(PROBE_BYTES) + " bytes, almost all a hole, takes " +
               std::to_string(taken) + " bytes on disk";
    EXPECT_TRUE(write_at(name, file.tail_at, file.tail)) << name;
    return "";
}

TEST(LargeFile, FilesPastFourGiBAreSplitAndAppendedTo)
{
    const std::string apple_in = "apple\r\n";
    const std::vector<LargeCase> cases = {
        // The last line has no LF, and stands past 4 GiB: a CR LF goes in
        // before the line appended.
        {"a file of the set ends past 4 GiB in a line without LF",
         {{"a.txt", "avocado\r\n", FOUR_GIB + 3, "apricot", "apricot\r\napple\r\n"}},
         {{IN_NAME, apple_in}}, {{IN_NAME, apple_in}}, {IN_NAME}, total(1), 0},
        // The trailing run of end marks lies past 4 GiB, and is cut there.
        {"a file of the set ends past 4 GiB in end marks",
         {{"a.txt", "avocado\r\n", FOUR_GIB + 5, "apricot\r\n\x1A\x1A\x1A", "apricot\r\napple\r\n"}},
         {{IN_NAME, apple_in}}, {{IN_NAME, apple_in}}, {IN_NAME}, total(1), 0},
        // Its last line ends just below 4 GiB: the new one begins at 4 GiB.
        {"a file of the set ends at 4 GiB",
         {{"a.txt", "avocado\r\n", FOUR_GIB - 9, "apricot\r\n", "apricot\r\napple\r\n"}},
         {{IN_NAME, apple_in}}, {{IN_NAME, apple_in}}, {IN_NAME}, total(1), 0},
        // A run of end marks from below 4 GiB to past it: the cut goes back
        // below, to a NUL byte of the hole, and a CR LF keeps the lines apart.
        {"end marks across 4 GiB are cut back below it",
         {{"a.txt", "avocado\r\n", FOUR_GIB - 2, "\x1A\x1A\x1A\x1A", "\r\napple\r\n"}},
         {{IN_NAME, apple_in}}, {{IN_NAME, apple_in}}, {IN_NAME}, total(1), 0},
        // An In File past 4 GiB: the first Ctrl-Z ends its text after one
        // line, and its tail, past 4 GiB, ends in a run of them.
        {"an In File past 4 GiB",
         {{IN_NAME, "apple\r\n\x1A", FOUR_GIB + 7, "zebra\r\n\x1A\x1A", "zebra\r\n\x1A\x1A"}},
         {}, {{"a.txt", "apple\r\n"}}, {IN_NAME}, total(1), 0},
        // Both at once: a file of the set past 4 GiB split into its own set,
        // its first line appended to its own end.
        {"a file of the set past 4 GiB split into its own set",
         {{"a.txt", "apple\r\n\x1A", FOUR_GIB + 1, "apricot", "apricot\r\napple\r\n"}},
         {}, {}, {"a.txt"}, total(1), 0},
    };
    for (const LargeCase& c : cases) {
        ScopedTempDir dir;
        for (const LargeFile& file : c.large) {
            std::string why_not = make_large(dir.path(), file);
            if (!why_not.empty())
                GTEST_SKIP() << why_not;
        }
        for (const auto& [name, bytes] : c.small_before)
            write_file(dir.file(name), bytes);
        ToolOptions options;
        options.kill_after_us = RUN_DEADLINE_US;
        ToolRun run = run_tool(c.args, dir.path(), options);
        EXPECT_TRUE(same_bytes(c.out, run.out)) << c.name;
        EXPECT_TRUE(says_why(run.out, run.err)) << c.name;
        EXPECT_EQ(c.status, run.status) << c.name;

        std::set<std::string> names;
        for (const LargeFile& file : c.large) {
            const std::string name = dir.file(file.name);
            names.insert(file.name);
            EXPECT_TRUE(same_bytes(file.head, read_at(name, 0, file.head.size()))) << c.name;
            // A byte more than it should hold, to see where it ends.
            EXPECT_TRUE(same_bytes(file.after, read_at(name, file.tail_at, file.after.size() + 1))) << c.name;
        }
        for (const auto& [name, bytes] : c.small_after) {
            names.insert(name);
            EXPECT_TRUE(same_bytes(bytes, read_file(dir.file(name)))) << c.name << ": " << name;
        }
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            found.insert(bytes_of(entry.path().filename()));
        EXPECT_EQ(names, found) << c.name;
    }
}

}  // namespace
