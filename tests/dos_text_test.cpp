#include "textfile/dos_text.h"

#include "split_model.h"
#include "test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct TranslationCase {
    const char* name;
    std::string disk;    // DOS text as stored
    std::string memory;  // the same text as lines in memory
};

using namespace std::string_literals;

TEST(DosText, CrLfBecomesLf)
{
    const TranslationCase cases[] = {
        {"empty", "", ""},
        {"no CR", "abc\ndef", "abc\ndef"},
        {"pairs", "abc\r\ndef\r\n", "abc\ndef\n"},
        {"lone CR kept", "abc\rdef\n", "abc\rdef\n"},
        {"CR CR LF", "a\r\r\n", "a\r\n"},
        {"CR at the end", "abc\r", "abc\r"},
        {"only CRs", "\r\r\r", "\r\r\r"},
        {"LF CR", "\n\r", "\n\r"},
        {"NUL kept", "a\0b\r\n"s, "a\0b\n"s},
        {"every pair", "\r\n\r\n\r\n", "\n\n\n"},
    };
    for (const auto& c : cases) {
        std::string buf = c.disk;
        buf.resize(crlf_to_lf(buf.data(), buf.size()));
        EXPECT_TRUE(same_bytes(c.memory, buf)) << c.name;
    }
}

TEST(DosText, LfBecomesCrLf)
{
    const TranslationCase cases[] = {
        {"empty", "", ""},
        {"one line", "apple\r\n", "apple\n"},
        {"no LF", "apple", "apple"},
        {"empty line", "\r\n", "\n"},
        {"CR before LF is not merged", "abc\r\r\n", "abc\r\n"},
        {"lone CR", "a\rb", "a\rb"},
        {"only LFs", "\r\n\r\n\r\n", "\n\n\n"},
        {"NUL kept", "\0x\r\n"s, "\0x\n"s},
    };
    for (const auto& c : cases) {
        std::string out(2 * c.memory.size(), '?');
        out.resize(lf_to_crlf(c.memory.data(), c.memory.size(), out.data()));
        EXPECT_TRUE(same_bytes(c.disk, out)) << c.name;
    }
}

// The translations go a word and a block at a time and hand long runs to
// memchr; these texts cross every one of those paths and their edges: lines
// of 0 to 200 bytes, several line ends in one word, lone CRs, CR CR LF, and
// the text starting at every offset of a word. Each result is compared with
// a byte-at-a-time model, and bytes past the room a function was given must
// stay untouched.
std::string random_text(std::uint32_t seed, std::size_t size)
{
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    std::string text;
    const char ends[][3] = {"\r\n", "\n", "\r", "\r\r"};
    while (text.size() < size) {
        // Mostly short lines, now and then a long one.
        std::size_t length = next() % 8 == 0 ? next() % 200 : next() % 12;
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(static_cast<char>(next() % 4 == 0 ? next() % 256 : 'a' + next() % 26));
        text += next() % 4 == 0 ? ends[next() % 4] : "\r\n";
    }
    text.resize(size);
    return text;
}

constexpr std::size_t GUARD = 32;

bool guard_intact(const std::vector<char>& buf, std::size_t from)
{
    for (std::size_t i = from; i < buf.size(); ++i)
        if (buf[i] != '#')
            return false;
    return true;
}

TEST(DosText, LongMixedTextsMatchTheByteModel)
{
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        std::string text = random_text(seed, seed * 23 % 1500);
        for (std::size_t offset = 0; offset < 8; ++offset) {
            std::string in = text.substr(std::min(offset, text.size()));
            std::vector<char> buf(in.begin(), in.end());
            buf.resize(in.size() + GUARD, '#');
            std::size_t n = crlf_to_lf(buf.data(), in.size());
            ASSERT_TRUE(same_bytes(model_crlf_to_lf(in), std::string(buf.data(), n))) << seed << "+" << offset;
            ASSERT_TRUE(guard_intact(buf, in.size())) << seed << "+" << offset;

            std::vector<char> out(2 * in.size() + GUARD, '#');
            n = lf_to_crlf(in.data(), in.size(), out.data());
            ASSERT_TRUE(same_bytes(model_lf_to_crlf(in), std::string(out.data(), n))) << seed << "+" << offset;
            ASSERT_TRUE(guard_intact(out, 2 * in.size())) << seed << "+" << offset;
        }
    }
}

TEST(DosText, LongRunsWithoutLineEnds)
{
    // Runs long enough for memchr, ending in a pair, a lone CR or nothing.
    const char* tails[] = {"\r\n", "\r", "\n", ""};
    for (std::size_t run : {63u, 64u, 65u, 80u, 81u, 127u, 128u, 129u, 200u, 1000u, 4096u}) {
        for (const char* tail : tails) {
            std::string in = "x\r\n" + std::string(run, 'y') + tail + "z\r\n" + std::string(run, 'w');
            std::string buf = in;
            buf.resize(crlf_to_lf(&buf[0], buf.size()));
            EXPECT_TRUE(same_bytes(model_crlf_to_lf(in), buf)) << run << tail;
            std::string out(2 * in.size(), '?');
            out.resize(lf_to_crlf(in.data(), in.size(), &out[0]));
            EXPECT_TRUE(same_bytes(model_lf_to_crlf(in), out)) << run << tail;
        }
    }
}

}  // namespace
