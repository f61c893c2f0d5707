// copy_as_dos against the byte model: reading raw bytes as DOS text and
// writing them back as DOS text is model_lf_to_crlf(model_crlf_to_lf(x)):
// a CR LF stays, a lone LF gets its CR, a lone CR stays.
#include "textfile/dos_text.h"

#include "split_model.h"
#include "test_support.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// What the copy must give: the text read as DOS text and written back.
// With after_cr the text goes on from a CR, which reading saw first.
std::string model_copy(const std::string& in, bool after_cr)
{
    if (!after_cr)
        return model_lf_to_crlf(model_crlf_to_lf(in));
    return model_lf_to_crlf(model_crlf_to_lf("\r" + in)).substr(1);
}

constexpr std::size_t GUARD = 32;
constexpr char GUARD_BYTE = '#';

// The copy of in, placed at offset bytes into its buffer, into an output
// buffer that starts offset bytes into its own too; bytes past the room
// the copy was given (2 * size) must stay as they were.
::testing::AssertionResult copies_as_the_model(const std::string& in, bool after_cr, std::size_t offset)
{
    std::vector<char> from(offset + in.size() + GUARD, GUARD_BYTE);
    std::copy(in.begin(), in.end(), from.begin() + static_cast<std::ptrdiff_t>(offset));
    std::vector<char> to(offset + 2 * in.size() + GUARD, GUARD_BYTE);
    std::size_t n = copy_as_dos(from.data() + offset, in.size(), to.data() + offset, after_cr);
    std::string expected = model_copy(in, after_cr);
    if (n > 2 * in.size())
        return ::testing::AssertionFailure() << "stored " << n << " bytes for " << in.size();
    if (auto same = same_bytes(expected, std::string(to.data() + offset, n)); !same)
        return same << "\n  in " << show_bytes(in) << (after_cr ? " after a CR" : "") << " at offset " << offset;
    for (std::size_t i = 0; i < to.size(); ++i) {
        bool inside = i >= offset && i < offset + 2 * in.size();
        if (!inside && to[i] != GUARD_BYTE)
            return ::testing::AssertionFailure() << "byte " << i << " of the output buffer written, outside the room"
                                                 << " given, for " << show_bytes(in) << " at offset " << offset;
    }
    for (std::size_t i = offset + in.size(); i < from.size(); ++i)
        if (from[i] != GUARD_BYTE)
            return ::testing::AssertionFailure() << "the input was written past its end";
    return ::testing::AssertionSuccess();
}

TEST(DosText, SmallCasesMatchTheTableAndTheModel)
{
    struct CopyCase {
        const char* name;
        std::string in;
        bool after_cr;
        std::string out;
    };
    const CopyCase cases[] = {
        {"empty", "", false, ""},
        {"empty after a CR", "", true, ""},
        {"a pair stays", "abc\r\n", false, "abc\r\n"},
        {"a lone LF gets its CR", "abc\n", false, "abc\r\n"},
        {"a lone CR stays", "a\rb", false, "a\rb"},
        {"CR CR LF stays", "a\r\r\n", false, "a\r\r\n"},
        {"LF CR: the LF gets one, the CR stays", "\n\r", false, "\r\n\r"},
        {"only LFs", "\n\n\n", false, "\r\n\r\n\r\n"},
        {"only pairs", "\r\n\r\n", false, "\r\n\r\n"},
        {"LF first, after a CR: it has one", "\nx\n", true, "\nx\r\n"},
        {"LF first, after no CR", "\nx\n", false, "\r\nx\r\n"},
        {"after a CR, only the first LF has one", "\n\n", true, "\n\r\n"},
        {"a CR last, then nothing", "abc\r", false, "abc\r"},
        {"NUL and high bytes kept", "\0\xFF\n\x1A\n"s, false, "\0\xFF\r\n\x1A\r\n"s},
        {"a word without LF, then one", "abcdefgh\n", false, "abcdefgh\r\n"},
        {"a word ending in CR, the LF in the next", "abcdefg\r\nxyz", false, "abcdefg\r\nxyz"},
        {"a word ending in LF, the next starting with LF", "abcdefg\n\nxyzabcd", false,
         "abcdefg\r\n\r\nxyzabcd"},
        {"a word of LFs", "\n\n\n\n\n\n\n\n", false, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
        {"a word of pairs after a CR", "\n\r\n\r\n\r\n\r", true, "\n\r\n\r\n\r\n\r"},
    };
    for (const CopyCase& c : cases) {
        // The table and the model say the same, and so does the copy.
        EXPECT_TRUE(same_bytes(c.out, model_copy(c.in, c.after_cr))) << c.name << ": the model";
        for (std::size_t offset = 0; offset < 8; ++offset)
            EXPECT_TRUE(copies_as_the_model(c.in, c.after_cr, offset)) << c.name;
    }
}

// Every text of up to 11 bytes of x, CR and LF, either way about the byte
// before: every place of a line end in a word, and across two words.
TEST(DosText, EveryShortTextOfCrLfAndOtherBytes)
{
    const char alphabet[] = {'x', '\r', '\n'};
    for (std::size_t length = 0; length <= 11; ++length) {
        std::size_t combinations = 1;
        for (std::size_t i = 0; i < length; ++i)
            combinations *= 3;
        for (std::size_t code = 0; code < combinations; ++code) {
            std::string in;
            for (std::size_t rest = code, i = 0; i < length; ++i, rest /= 3)
                in += alphabet[rest % 3];
            for (bool after_cr : {false, true})
                ASSERT_TRUE(copies_as_the_model(in, after_cr, (code + after_cr) % 8));
        }
    }
}

// Mostly short lines, now and then a long one; line ends CR LF, lone LF,
// lone CR and CR CR, with random bytes among the letters.
std::string random_text(std::uint32_t seed, std::size_t size)
{
    std::mt19937 random(seed);
    std::string text;
    const char* ends[] = {"\r\n", "\n", "\r", "\r\r", "\n\n", "\r\n\r\n"};
    while (text.size() < size) {
        std::size_t length = random() % 8 == 0 ? random() % 200 : random() % 12;
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(static_cast<char>(random() % 4 == 0 ? random() % 256 : 'a' + random() % 26));
        text += random() % 3 == 0 ? ends[random() % 6] : "\r\n";
    }
    text.resize(size);
    return text;
}

TEST(DosText, LongMixedTextsMatchTheByteModel)
{
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        std::string text = random_text(seed, seed * 23 % 1500);
        for (std::size_t offset = 0; offset < 8; ++offset) {
            std::string in = text.substr(std::min(offset, text.size()));
            for (bool after_cr : {false, true})
                ASSERT_TRUE(copies_as_the_model(in, after_cr, offset)) << "seed " << seed;
        }
    }
}

// A text copied in two pieces, the second told whether the first ended in a
// CR, is the text copied whole: a CR LF split between them stays a pair.
TEST(DosText, TwoPiecesCopyAsTheWholeText)
{
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::string text = random_text(seed * 7919, 40 + seed * 11);
        const std::string whole = model_copy(text, false);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const std::string a = text.substr(0, cut), b = text.substr(cut);
            std::string out(2 * text.size(), '?');
            std::size_t n = copy_as_dos(a.data(), a.size(), &out[0], false);
            n += copy_as_dos(b.data(), b.size(), &out[n], !a.empty() && a.back() == '\r');
            out.resize(n);
            ASSERT_TRUE(same_bytes(whole, out)) << "seed " << seed << ", cut at " << cut;
        }
    }
    // A cut between every CR and its LF, at every place of a word.
    std::string pairs;
    for (int i = 0; i < 40; ++i)
        pairs += std::string(static_cast<std::size_t>(i % 9), 'p') + "\r\n";
    for (std::size_t cut = 1; cut < pairs.size(); ++cut) {
        if (pairs[cut - 1] != '\r')
            continue;
        std::string out(2 * pairs.size(), '?');
        std::size_t n = copy_as_dos(pairs.data(), cut, &out[0], false);
        n += copy_as_dos(pairs.data() + cut, pairs.size() - cut, &out[n], true);
        out.resize(n);
        ASSERT_TRUE(same_bytes(pairs, out)) << "cut at " << cut;
    }
}

TEST(DosText, LongRunsWithoutLineEnds)
{
    // Runs of whole words and around them, ending in a pair, a lone CR, a
    // lone LF or nothing, and a run that begins right after a CR.
    const char* tails[] = {"\r\n", "\r", "\n", ""};
    for (std::size_t run : {7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4096u}) {
        for (const char* tail : tails) {
            const std::string in = "x\r\n" + std::string(run, 'y') + tail + "z\r" + "\n" + std::string(run, 'w') +
                                   tail + std::string(run, 'v') + "\r";
            for (std::size_t offset = 0; offset < 8; ++offset)
                for (bool after_cr : {false, true})
                    ASSERT_TRUE(copies_as_the_model(in, after_cr, offset)) << run << " " << show_bytes(tail);
            const std::string lead = "\n" + std::string(run, 'q');
            for (bool after_cr : {false, true})
                ASSERT_TRUE(copies_as_the_model(lead, after_cr, run % 8)) << run;
        }
    }
}

}  // namespace
