// In Files no dictionary would hold: the run must still give exactly the
// split that the rules describe, with the right count, in fixed memory.
#include "split/batches.h"
#include "split/block_reader.h"
#include "split_case.h"
#include "split_model.h"
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

SplitCase modelled(const char* name, const std::string& in)
{
    return {name, in, {}, {}, total(static_cast<long long>(model_lines(in).size())), 0, model_split(in, {})};
}

std::string random_bytes(std::size_t size, unsigned seed, bool keep_marks)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random() & 0xFF);
        if (!keep_marks && b == '\x1A')
            b = '\x1B';
    }
    return bytes;
}

TEST(HostileInput, GivesTheSplitOfTheRules)
{
    std::vector<SplitCase> cases = {
        modelled("only end marks", std::string(100000, '\x1A')),
        modelled("only CR, three line buffers long", std::string(3 * 1048576 + 5, '\r')),
        modelled("random bytes, ending at their first end mark", random_bytes(1 << 20, 7, true)),
        modelled("random bytes without an end mark", random_bytes(2 << 20, 11, false)),
        modelled("random bytes in a set that has a.txt and errors.txt", random_bytes(1 << 20, 13, false)),
    };
    cases.back().before = {{"a.txt", "x\x1A"}, {"errors.txt", "\x1A\x1A"}};
    cases.back().after = model_split(cases.back().in, cases.back().before);
    for (const SplitCase& c : cases)
        check(c);
}

TEST(HostileInput, AMillionEmptyLines)
{
    check(modelled("only LFs", std::string(1000000, '\n')));
}

// Lines that change file at every line, more changes in one read than the
// run gathers at once, so a block is written in parts: every part still
// goes out whole and in order.
TEST(HostileInput, MoreChangesOfFileThanOneGatheringHolds)
{
    std::string in;
    const char firsts[] = "aB\xC0\xE1" "7zZ\xFF-";
    for (std::size_t i = 0; in.size() < READ_BLOCK_SIZE - 64 || i < 2 * MAX_RUNS + 3; ++i) {
        in += firsts[i % 9];
        in += std::to_string(i % 100);
        in += i % 7 == 0 ? "\n" : "\r\n";
    }
    check(modelled("two-byte lines, a change of file on each", in));
    check(modelled("the same, behind a long line", std::string(READ_BLOCK_SIZE - 3, 'q') + "\r\n" + in));
}

// Where a line's end falls on 4096 bytes, 64 KiB, on the read buffer (a line
// that fills it comes in pieces) and twice that, or one byte either side,
// with LF or CR LF.
TEST(HostileInput, LineEndsOnEveryBoundary)
{
    std::vector<SplitCase> cases;
    std::vector<std::string> names;
    for (std::size_t boundary : {std::size_t(4096), std::size_t(0x10000), READ_BLOCK_SIZE, 2 * READ_BLOCK_SIZE})
        for (std::size_t size = boundary - 1; size <= boundary + 1; ++size)
            for (const std::string end : {"\n", "\r\n"}) {
                names.push_back("line of " + std::to_string(size) + " bytes with " + (end == "\n" ? "LF" : "CR LF"));
                std::string line = std::string(size - end.size(), 'q') + end;
                cases.push_back(modelled("", line + "next\r\n" + line));
            }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].name = names[i].c_str();
        check(cases[i]);
    }
}

// Writes a file of count bytes of c, then end, without holding it in memory.
void write_long_line(const std::string& path, std::size_t count, char c, const std::string& end)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    const std::string chunk(1 << 20, c);
    for (std::size_t left = count; left > 0;) {
        std::size_t n = std::min(left, chunk.size());
        ASSERT_EQ(n, std::fwrite(chunk.data(), 1, n, f));
        left -= n;
    }
    ASSERT_EQ(end.size(), std::fwrite(end.data(), 1, end.size(), f));
    ASSERT_EQ(0, std::fclose(f));
}

::testing::AssertionResult is_long_line(const std::string& path, std::size_t count, char c, const std::string& end)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return ::testing::AssertionFailure() << path << " is missing";
    std::vector<char> buf(1 << 20);
    std::size_t at = 0;
    std::string tail;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0; at += n)
        for (std::size_t i = 0; i < n; ++i)
            if (at + i < count ? buf[i] != c : (tail += buf[i], false)) {
                std::fclose(f);
                return ::testing::AssertionFailure() << "byte " << at + i << " differs";
            }
    std::fclose(f);
    if (at < count || tail != end)
        return ::testing::AssertionFailure() << at << " bytes, ending in " << show_bytes(tail);
    return ::testing::AssertionSuccess();
}

// However long the line, memory stays that of the run's fixed buffers. The test holds no large buffer of its own: a child's peak
// memory counts what it shared with the test before it started the tool.
TEST(HostileInput, FiftyMebibyteLineInFixedMemory)
{
    ScopedTempDir dir;
    write_file(dir.file("short.dic"), "apple\r\n");
    ToolRun small = run_tool({"short.dic"}, dir.path());
    ASSERT_EQ(0, small.status);
    const std::size_t size = 50 << 20;
    for (const std::string end : {"", "\r\n"}) {
        write_long_line(dir.file(IN_NAME), size, 'b', end);
        ToolRun run = run_tool({IN_NAME}, dir.path());
        EXPECT_EQ(0, run.status);
        EXPECT_TRUE(same_bytes(total(1), run.out));
        EXPECT_TRUE(is_long_line(dir.file("b.txt"), size, 'b', end));
        fs::remove(dir.path() / "b.txt");
#if !LEXICUT_SANITIZED
        if (run.max_rss_kb >= 0) {
            EXPECT_LT(run.max_rss_kb, small.max_rss_kb + 4 * 1024) << "peak resident memory in KiB";
        }
#endif
    }
}

}  // namespace
