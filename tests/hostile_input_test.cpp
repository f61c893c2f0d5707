// In Files no dictionary would hold: the run must still give exactly the
// split that the rules describe, with the right count, in fixed memory.
#include "split/line_stream.h"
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

// Every line opens and closes its file: under Wine that costs over a hundred
// microseconds a line, so the Windows build takes a tenth of the lines.
TEST(HostileInput, AMillionEmptyLines)
{
#ifdef _WIN32
    const std::size_t lines = 100000;
#else
    const std::size_t lines = 1000000;
#endif
    check(modelled("only LFs", std::string(lines, '\n')));
}

// Where a line's end falls on 4096 bytes, on a read of the In File (64 KiB),
// on the appender's buffer (128 KiB), on the line buffer (1,048,575 bytes
// and its NUL) or one byte either side, with LF or CR LF.
TEST(HostileInput, LineEndsOnEveryBoundary)
{
    std::vector<SplitCase> cases;
    std::vector<std::string> names;
    for (std::size_t boundary : {std::size_t(4096), READ_BLOCK_SIZE, GROUP_BUFFER_SIZE, std::size_t(1048575)})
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

// However long the line, memory stays that of the line buffer and the two
// stream buffers. The test holds no large buffer of its own: a child's peak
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
