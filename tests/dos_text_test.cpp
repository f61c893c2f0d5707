#include "textfile/dos_text.h"

#include "test_support.h"

#include <string>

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

}  // namespace
