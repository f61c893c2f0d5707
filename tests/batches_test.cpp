// A block's lines gathered into one batch per file: each file's lines in
// the order of the In File, the files in the order of their first lines,
// the bytes as they go to disk; lines that already stand together with
// their CR LF are handed on where they lie, not copied.
#include "split/batches.h"

#include "split_model.h"
#include "test_support.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The text in a buffer as a block has it: a line end before it, room after.
class BlockText {
public:
    explicit BlockText(const std::string& text, std::size_t offset = 0)
        : bytes_(SCAN_BEFORE + offset + text.size() + SCAN_AFTER, '\0')
    {
        bytes_[SCAN_BEFORE + offset - 1] = '\n';
        bytes_.replace(SCAN_BEFORE + offset, text.size(), text);
        data_ = bytes_.data() + SCAN_BEFORE + offset;
        size_ = text.size();
    }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::string bytes_;
    const char* data_;
    std::size_t size_;
};

using NamedBatches = std::vector<std::pair<std::string, std::string>>;

// What the rules say: each line to the file of its first byte, stored as
// DOS text, the files in the order they first come.
NamedBatches model_batches(const std::string& text, long long* lines)
{
    NamedBatches want;
    std::vector<std::string> in_lines = model_lines(text);
    *lines = static_cast<long long>(in_lines.size());
    for (const std::string& line : in_lines) {
        std::string name = model_file_name(static_cast<unsigned char>(line[0]));
        auto at = want.begin();
        while (at != want.end() && at->first != name)
            ++at;
        if (at == want.end())
            at = want.insert(want.end(), {name, ""});
        at->second += model_lf_to_crlf(line);
    }
    return want;
}

NamedBatches named(const Batches& got)
{
    NamedBatches out;
    for (unsigned i = 0; i < got.count; ++i)
        out.push_back({model_file_name(got.batch[i].first_byte), std::string(got.batch[i].data, got.batch[i].size)});
    return out;
}

std::string shown(const NamedBatches& batches)
{
    std::string s;
    for (const auto& [name, bytes] : batches)
        s += name + ": " + show_bytes(bytes, 200) + "\n";
    return s;
}

struct Gathering {
    std::unique_ptr<GatherSpace> space = std::make_unique<GatherSpace>();
    std::unique_ptr<Batches> batches = std::make_unique<Batches>();
    Gathering() { prepare_gather_space(space.get()); }
};

TEST(Batches, EachFileOnceInTheOrderOfItsFirstLine)
{
    struct GatherCase {
        const char* name;
        std::string text;
        std::vector<bool> where_it_lies;  // per batch: handed on in place, not copied
    };
    const GatherCase cases[] = {
        {"one file", "apple\r\nApricot\r\navocado\r\n", {true}},
        {"sorted", "apple\r\nberry\r\nBlue\r\ncherry\r\n", {true, true, true}},
        {"files come back", "apple\r\nberry\r\navocado\r\n7up\r\nBLUE\r\n", {false, false, true}},
        {"lone LFs get their CR", "apple\nberry\r\nbanana\n", {false, false}},
        {"a CR inside a line is kept", "a\rb\r\n\r\r\n", {true, true}},
        {"empty lines, every kind of file", "\r\n\n\xC0\r\n\xE0\r\n\xFF\r\n\xDF\r\n\xA8\r\n-\r\n", {false, true, true}},
        {"the last line of the input, without LF", "apple\r\nberry\r\nalmond", {false, true}},
        {"one line without LF", "x", {true}},
    };
    for (const GatherCase& c : cases) {
        Gathering g;
        BlockText block(c.text);
        gather_batches(block.data(), block.size(), g.space.get(), g.batches.get());
        long long lines;
        NamedBatches want = model_batches(c.text, &lines);
        NamedBatches got = named(*g.batches);
        EXPECT_TRUE(want == got) << c.name << "\nexpected\n" << shown(want) << "actual\n" << shown(got);
        EXPECT_EQ(lines, g.batches->lines) << c.name;
        EXPECT_EQ(block.size(), g.batches->taken) << c.name;
        ASSERT_EQ(c.where_it_lies.size(), g.batches->count) << c.name;
        for (unsigned i = 0; i < g.batches->count; ++i) {
            const char* data = g.batches->batch[i].data;
            bool in_place = data >= block.data() && data < block.data() + block.size();
            EXPECT_EQ(c.where_it_lies[i], in_place) << c.name << ", batch " << i;
        }
    }
}

// Random texts at every offset of a word, gathered again and again into the
// same space: what is left of one block must not leak into the next.
TEST(Batches, MatchTheRulesOnRandomTexts)
{
    std::mt19937 random(20261224);
    const char firsts[] = "aAbzZ7 -\r\n\xC0\xE0\xFF\xDF\xA8\x80";
    Gathering g;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        int lines = static_cast<int>(random() % 60);
        bool sorted = random() % 2 == 0;
        char first = firsts[random() % (sizeof firsts - 1)];
        for (int i = 0; i < lines; ++i) {
            if (!sorted || random() % 10 == 0)
                first = firsts[random() % (sizeof firsts - 1)];
            std::string line(1, first);
            for (int k = static_cast<int>(random() % 20); k > 0; --k)
                line += "xy\rz"[random() % 4];
            line += random() % 4 == 0 ? "\n" : "\r\n";
            text += line;
        }
        if (random() % 3 == 0)
            text += std::string(1, firsts[random() % 8]) + "tail";
        for (std::size_t offset = 0; offset < 8; ++offset) {
            BlockText block(text, offset);
            gather_batches(block.data(), block.size(), g.space.get(), g.batches.get());
            long long count;
            NamedBatches want = model_batches(text, &count);
            NamedBatches got = named(*g.batches);
            ASSERT_TRUE(want == got) << "round " << round << " offset " << offset << ": " << show_bytes(text, 400)
                                     << "\nexpected\n" << shown(want) << "actual\n" << shown(got);
            ASSERT_EQ(count, g.batches->lines);
        }
    }
}

// A block whose copies outgrow their first places again and again, each
// leaving its old place behind, with fewer runs than a gathering holds: it
// is gathered whole, in one part, whatever its copies need, and its copies
// move no more than a few times its bytes in all, so a block costs time in
// proportion to its size. The cases run one after another in one space, so
// each starts from the places the one before left.
TEST(Batches, AWholeBlockIsGatheredInOnePart)
{
    // Lines of first bytes taking turns, a file's lines together for a
    // while, until the block is nearly full.
    auto turns = [](const std::string& firsts, std::size_t together, const char* end, bool growing) {
        std::string text;
        std::size_t stretch = together;
        for (std::size_t i = 0, line = 0; text.size() + 40 < READ_BLOCK_SIZE; ++i) {
            for (std::size_t k = 0; k < stretch && text.size() + 40 < READ_BLOCK_SIZE; ++k, ++line)
                text += firsts[i % firsts.size()] + std::to_string(line % 1000) + end;
            if (growing && i % firsts.size() == firsts.size() - 1)
                stretch *= 2;
        }
        return text;
    };
    // Lines of 20 to 44 bytes in a random order of files, as many as the
    // runs of one gathering or the block hold.
    auto shuffled = [](const std::string& firsts, const char* end) {
        std::mt19937 random(17);
        std::string text;
        for (std::size_t line = 0; line < MAX_RUNS - 1 && text.size() + 50 < READ_BLOCK_SIZE; ++line)
            text += firsts[random() % firsts.size()] + std::string(19 + random() % 25, 'x') + end;
        return text;
    };
    std::string all_firsts;
    for (unsigned b = 0; b < 256; b += 4)
        all_firsts += static_cast<char>(b == '\n' ? 'x' : b);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"three files taking turns every 1000 lines", turns("abc", 1000, "\r\n", false)},
        {"the same with lone LFs", turns("abc", 1000, "\n", false)},
        {"runs that grow twice as long each turn", turns("abB", 16, "\r\n", true)},
        {"the same with lone LFs", turns("\xC0\xE1\xA8", 16, "\n", true)},
        {"every file, 30 lines each turn", turns(all_firsts, 30, "\n", false)},
        {"shuffled, a change of file at nearly every line", shuffled(all_firsts, "\r\n")},
        {"the same with lone LFs", shuffled(all_firsts, "\n")},
        {"one file, lone LFs only", std::string(READ_BLOCK_SIZE, '\n')},
        {"one file, with one line of another between", "a\r\n" + std::string(READ_BLOCK_SIZE - 9, 'a') + "\nb\r\na\n"},
    };
    Gathering g;
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            ASSERT_LE(c.text.size(), READ_BLOCK_SIZE) << c.name;
            BlockText block(c.text);
            const std::uint64_t moved = g.space->bytes_moved;
            gather_batches(block.data(), block.size(), g.space.get(), g.batches.get());
            EXPECT_EQ(block.size(), g.batches->taken) << c.name;
            EXPECT_LE(g.space->bytes_moved - moved, 3 * block.size()) << c.name;
            long long lines;
            NamedBatches want = model_batches(c.text, &lines);
            EXPECT_EQ(lines, g.batches->lines) << c.name;
            EXPECT_TRUE(want == named(*g.batches)) << c.name;
        }
    }
}

// The README and the manual page say from how many runs of lines on a
// block is written in parts: the number is the gathering's.
TEST(Batches, TheDocumentsGiveTheLimitOfOneGathering)
{
    std::string digits = std::to_string(MAX_RUNS), shown;
    for (std::size_t i = 0; i < digits.size(); ++i)
        shown += (i > 0 && (digits.size() - i) % 3 == 0 ? "," : "") + digits.substr(i, 1);
    for (const char* document : {"README.md", "doc/lexicut.1.in"}) {
        const std::string text = read_file(std::string(LEXICUT_SOURCE_DIR) + "/" + document);
        EXPECT_NE(std::string::npos, text.find("more than " + shown + " runs of lines")) << document << ", " << shown;
    }
}

// A list whose files keep their shares all through (a frequency list, a
// shuffled one), gathered first in a fresh space: each file's copy is given
// the room its share so far says, so the copies of the block move a small
// part of its bytes, not the whole block several times over as copies that
// start small and double do. The space is fresh, so no gathering before
// tells the sizes.
TEST(Batches, CopiesSizedFromTheirSharesBarelyMove)
{
    const struct {
        const char* name;
        std::string firsts;  // a byte's count is its file's share
    } cases[] = {
        {"a few files of very different shares", std::string(40, 't') + std::string(20, 'a') + std::string(6, 'q') + "xz"},
        {"every letter, even shares", "abcdefghijklmnopqrstuvwxyz"},
        {"letters and the upper quarter", "aaaabbbccd\xC0\xC0\xE1\xF0\xFF" "0"},
    };
    for (const auto& c : cases) {
        std::mt19937 random(23);
        std::string text;
        while (text.size() + 50 < READ_BLOCK_SIZE - READ_BLOCK_SIZE / 4)
            text += c.firsts[random() % c.firsts.size()] + std::string(3 + random() % 12, 'w') + "\r\n";
        Gathering g;
        BlockText block(text);
        gather_batches(block.data(), block.size(), g.space.get(), g.batches.get());
        ASSERT_EQ(block.size(), g.batches->taken) << c.name;
        EXPECT_LE(g.space->bytes_moved, block.size() / 4) << c.name;
        long long lines;
        EXPECT_TRUE(model_batches(text, &lines) == named(*g.batches)) << c.name;
    }
}

// A small text (a run of a short dictionary) whose files come back: no
// copy is given more room than the rest of the text could bring it, so the
// copies lie close, on a few pages, not a page or more for each file.
TEST(Batches, TheCopiesOfASmallTextLieClose)
{
    const struct {
        const char* name;
        std::string firsts;
        const char* line_end;
    } cases[] = {
        {"50 lines, 21 files", "abcdefghijklmnopqrstu", "\r\n"},
        {"lone LFs, doubled in the copies at most", "abcdefgh", "\n"},
        {"two files", "ab", "\r\n"},
    };
    for (const auto& c : cases) {
        std::mt19937 random(7);
        std::string text;
        for (int i = 0; i < 50; ++i)
            text += c.firsts[random() % c.firsts.size()] + std::string(6, 'w') + c.line_end;
        Gathering g;
        BlockText block(text);
        gather_batches(block.data(), block.size(), g.space.get(), g.batches.get());
        ASSERT_EQ(block.size(), g.batches->taken) << c.name;
        long long lines;
        EXPECT_TRUE(model_batches(text, &lines) == named(*g.batches)) << c.name;
        const char* copies = g.space->copies;
        std::size_t span = 0, copied = 0;
        for (unsigned i = 0; i < g.batches->count; ++i) {
            const Batch& b = g.batches->batch[i];
            if (b.data >= copies && b.data < copies + COPY_ROOM) {
                span = std::max(span, static_cast<std::size_t>(b.data + b.size - copies));
                ++copied;
            }
        }
        EXPECT_LT(0u, copied) << c.name;
        EXPECT_LE(span, copied * (2 * text.size() + COPY_SLACK)) << c.name;
    }
}

// More changes of file than the space holds runs for: the gathering stops
// at the start of a line, and gathering on from there gives the rest.
TEST(Batches, StopAtALineWhenTheRunsAreFull)
{
    std::string text;
    for (std::size_t i = 0; i < MAX_RUNS + 10; ++i)
        text += i % 2 == 0 ? "a\r\n" : "b\r\n";
    Gathering g;
    BlockText block(text);
    gather_batches(block.data(), block.size(), g.space.get(), g.batches.get());
    ASSERT_LT(g.batches->taken, block.size());
    EXPECT_EQ(3 * MAX_RUNS, g.batches->taken);
    EXPECT_EQ(static_cast<long long>(MAX_RUNS), g.batches->lines);
    ASSERT_EQ(2u, g.batches->count);
    EXPECT_EQ(MAX_RUNS / 2 * 3, g.batches->batch[0].size);

    std::string rest = text.substr(g.batches->taken);
    BlockText tail(rest);
    gather_batches(tail.data(), tail.size(), g.space.get(), g.batches.get());
    long long count;
    EXPECT_TRUE(model_batches(rest, &count) == named(*g.batches));
    EXPECT_EQ(tail.size(), g.batches->taken);
    EXPECT_EQ(10, g.batches->lines);
}

}  // namespace
