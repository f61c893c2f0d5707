// A block's lines gathered into one batch per file: each file's lines in
// the order of the In File, the files in the order of their first lines,
// the bytes as they go to disk; lines that already stand together with
// their CR LF are handed on where they lie, not copied.
#include "split/batches.h"

#include "split_model.h"
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <map>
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

// Every way of scanning built in that runs here: the gatherer instantiates
// the scan of each over its own sink, and each must gather the same.
std::vector<ScanPath> ways_here()
{
    choose_scan_path();
    std::size_t count;
    const ScanPath* paths = scan_paths(&count);
    std::vector<ScanPath> ways;
    for (std::size_t i = 0; i < count; ++i)
        if (paths[i].runs_here)
            ways.push_back(paths[i]);
    return ways;
}

// A space prepared as the run prepares it, then set to scan the given way.
struct Gathering {
    std::unique_ptr<GatherSpace> space = std::make_unique<GatherSpace>();
    std::unique_ptr<Batches> batches = std::make_unique<Batches>();
    explicit Gathering(const ScanPath& way)
    {
        prepare_gather_space(space.get());
        space->scan_way = way.way;
    }

    // Gathers the block. The copies keep to their rooms: each, with the
    // COPY_SLACK that a short run's copy may write past its bytes, ends
    // before the next begins, and the last before the room for copies
    // ends. A copy that took a run one byte longer than its room would
    // show here at once, before its next lines overwrite another's.
    ::testing::AssertionResult gather(const BlockText& block)
    {
        gather_batches(block.data(), block.size(), space.get(), batches.get());
        const char* const room = space->copies;
        std::vector<std::pair<const char*, unsigned>> copies;
        for (unsigned i = 0; i < batches->count; ++i)
            if (batches->batch[i].data >= room && batches->batch[i].data < room + COPY_ROOM)
                copies.push_back({batches->batch[i].data, i});
        std::sort(copies.begin(), copies.end());
        for (std::size_t k = 0; k < copies.size(); ++k) {
            const Batch& b = batches->batch[copies[k].second];
            const char* next = k + 1 < copies.size() ? copies[k + 1].first : room + COPY_ROOM;
            if (b.data + b.size + COPY_SLACK > next)
                return ::testing::AssertionFailure()
                       << "the copy of " << model_file_name(b.first_byte) << ", " << b.size << " bytes at "
                       << b.data - room << ", and its slack reach " << b.data + b.size + COPY_SLACK - next
                       << " bytes past " << (k + 1 < copies.size() ? "the next copy's start" : "the room's end");
        }
        return ::testing::AssertionSuccess();
    }

    // After gather(block) of text: the text gathered whole, in one part,
    // its batches and lines as the rules say.
    ::testing::AssertionResult whole_as_the_model(const std::string& text, const BlockText& block) const
    {
        long long lines;
        NamedBatches want = model_batches(text, &lines);
        NamedBatches got = named(*batches);
        if (want != got)
            return ::testing::AssertionFailure() << "\nexpected\n" << shown(want) << "actual\n" << shown(got);
        if (lines != batches->lines)
            return ::testing::AssertionFailure() << batches->lines << " lines, not " << lines;
        if (block.size() != batches->taken)
            return ::testing::AssertionFailure() << batches->taken << " bytes taken of " << block.size();
        return ::testing::AssertionSuccess();
    }
};

TEST(Batches, EachFileOnceInTheOrderOfItsFirstLine)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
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
            {"empty lines, every kind of file", "\r\n\n\xC0\r\n\xE0\r\n\xFF\r\n\xDF\r\n\xA8\r\n-\r\n",
             {false, true, true}},
            {"the last line of the input, without LF", "apple\r\nberry\r\nalmond", {false, true}},
            {"one line without LF", "x", {true}},
        };
        for (const GatherCase& c : cases) {
            Gathering g(way);
            BlockText block(c.text);
            ASSERT_TRUE(g.gather(block));
            EXPECT_TRUE(g.whole_as_the_model(c.text, block)) << c.name;
            ASSERT_EQ(c.where_it_lies.size(), g.batches->count) << c.name;
            for (unsigned i = 0; i < g.batches->count; ++i) {
                const char* data = g.batches->batch[i].data;
                bool in_place = data >= block.data() && data < block.data() + block.size();
                EXPECT_EQ(c.where_it_lies[i], in_place) << c.name << ", batch " << i;
            }
        }
    }
}

// Random texts at every offset of a word, gathered again and again into the
// same space: what is left of one block must not leak into the next.
TEST(Batches, MatchTheRulesOnRandomTexts)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        std::mt19937 random(20261224);
        const char firsts[] = "aAbzZ7 -\r\n\xC0\xE0\xFF\xDF\xA8\x80";
        Gathering g(way);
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
                ASSERT_TRUE(g.gather(block));
                ASSERT_TRUE(g.whole_as_the_model(text, block))
                    << "round " << round << " offset " << offset << ": " << show_bytes(text, 400);
            }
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
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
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
            {"one file, with one line of another between",
             "a\r\n" + std::string(READ_BLOCK_SIZE - 9, 'a') + "\nb\r\na\n"},
        };
        Gathering g(way);
        for (int round = 0; round < 2; ++round) {
            for (const auto& c : cases) {
                ASSERT_LE(c.text.size(), READ_BLOCK_SIZE) << c.name;
                BlockText block(c.text);
                const std::uint64_t moved = g.space->bytes_moved;
                ASSERT_TRUE(g.gather(block));
                EXPECT_EQ(block.size(), g.batches->taken) << c.name;
                EXPECT_LE(g.space->bytes_moved - moved, 3 * block.size()) << c.name;
                long long lines;
                NamedBatches want = model_batches(c.text, &lines);
                EXPECT_EQ(lines, g.batches->lines) << c.name;
                EXPECT_TRUE(want == named(*g.batches)) << c.name;
            }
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
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        const struct {
            const char* name;
            std::string firsts;  // a byte's count is its file's share
            std::string head = "";  // lines before, which say nothing of the shares
        } cases[] = {
            {"a few files of very different shares",
             std::string(40, 't') + std::string(20, 'a') + std::string(6, 'q') + "xz"},
            {"every letter, even shares", "abcdefghijklmnopqrstuvwxyz"},
            {"letters and the upper quarter", "aaaabbbccd\xC0\xC0\xE1\xF0\xFF" "0"},
            {"every letter, after a few lines of four files taking turns", "abcdefghijklmnopqrstuvwxyz",
             "a\r\nb\r\na\r\nb\r\nc\r\nd\r\nc\r\nd\r\ne\r\nf\r\ne\r\nf\r\n"},
        };
        for (const auto& c : cases) {
            std::mt19937 random(23);
            std::string text = c.head;
            while (text.size() + 50 < READ_BLOCK_SIZE - READ_BLOCK_SIZE / 4)
                text += c.firsts[random() % c.firsts.size()] + std::string(3 + random() % 12, 'w') + "\r\n";
            Gathering g(way);
            BlockText block(text);
            ASSERT_TRUE(g.gather(block));
            ASSERT_EQ(block.size(), g.batches->taken) << c.name;
            EXPECT_LE(g.space->bytes_moved, block.size() / 4) << c.name;
            long long lines;
            EXPECT_TRUE(model_batches(text, &lines) == named(*g.batches)) << c.name;
            // The next block like it: each copy is first given the room its
            // file took before, and a quarter more.
            const std::uint64_t moved = g.space->bytes_moved;
            ASSERT_TRUE(g.gather(block));
            EXPECT_LE(g.space->bytes_moved - moved, block.size() / 64) << c.name << ", the next block";
            EXPECT_TRUE(model_batches(text, &lines) == named(*g.batches)) << c.name << ", the next block";
        }
    }
}

// The copy given last grows where it lies: a file's lines between lines of
// files that come once each, whose lines stay where they lie, are copied
// once, and its copy is never moved however it grows.
TEST(Batches, TheLastCopyGrowsWhereItLies)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        std::string others = "bcdefghijklmnopqrstuvwxyz";
        for (int b = 0xE0; b <= 0xFF; ++b)
            others += static_cast<char>(b);
        const std::string first = "apple\r\n";
        std::string text = first;
        // Its share grows: first a few lines after each long line of another
        // file, then its lines alone.
        for (char other : others) {
            text += other + std::string(8000, 'x') + "\r\n";
            for (int i = 0; i < 5; ++i)
                text += "a" + std::to_string(i) + "\r\n";
        }
        for (std::size_t i = 0; text.size() + 40 < READ_BLOCK_SIZE; ++i)
            text += "a" + std::to_string(i) + "\r\n";
        Gathering g(way);
        BlockText block(text);
        ASSERT_TRUE(g.gather(block));
        ASSERT_EQ(block.size(), g.batches->taken);
        EXPECT_EQ(first.size(), g.space->bytes_moved);
        long long lines;
        EXPECT_TRUE(model_batches(text, &lines) == named(*g.batches));
    }
}

// A wide block whose files change their shares half-way: the copies sized
// from the first half outgrow the room for copies, which is packed anew,
// the copies moved past one another without a byte of one lost to another.
TEST(Batches, CopiesThatOutgrowTheRoomArePackedWithoutLoss)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        const struct {
            const char* name;
            std::string first_half, second_half;  // the initials, a byte's count its share
            std::string head = "";                // lines before
        } cases[] = {
            {"the first letters, then the last", "abcdefghijklm", "nopqrstuvwxyz"},
            {"one file, then all but it", "a", "bcdefghijklmnopqrstuvwxyz"},
            {"all but one, then it", "bcdefghijklmnopqrstuvwxyz", "a"},
            {"a few files, then their order reversed in shares", "aaaaaaaabbbbccd", "abbccccdddddddd"},
            {"two files, then the first far more", "ab", "aaaaaaaaaaaaaaab"},
            {"two files, then the second far more", "ab", "abbbbbbbbbbbbbbb"},
            {"every letter, then the first alone", "abcdefghijklmnopqrstuvwxyz", "a"},
            // z's copy, the first given, small, at the start of the room; its
            // lines go on coming once the copies are packed.
            {"a small first copy that goes on growing after the copies are packed", "abcdefghijklm",
             [] {
                 std::string many;
                 for (int i = 0; i < 80; ++i)
                     many += "nopqrstuvwxy";
                 return many + "z";
             }(),
             "z1\r\na\r\nz2\r\n"},
        };
        for (const auto& c : cases) {
            std::mt19937 random(29);
            std::string text = c.head;
            // Long lines: the runs of a gathering hold the whole block.
            while (text.size() + 200 < WIDE_BLOCK_SIZE) {
                const std::string& firsts = text.size() < WIDE_BLOCK_SIZE / 2 ? c.first_half : c.second_half;
                text += firsts[random() % firsts.size()] + std::string(40 + random() % 120, 'w') + "\r\n";
            }
            Gathering g(way);
            BlockText block(text);
            ASSERT_TRUE(g.gather(block));
            ASSERT_EQ(block.size(), g.batches->taken) << c.name;
            EXPECT_LE(g.space->bytes_moved, 3 * block.size()) << c.name;
            long long lines;
            NamedBatches want = model_batches(text, &lines);
            EXPECT_EQ(lines, g.batches->lines) << c.name;
            EXPECT_TRUE(want == named(*g.batches)) << c.name;
        }
    }
}

// A small text (a run of a short dictionary) whose files come back: no
// copy is given more room than the rest of the text could bring it, so the
// copies lie close, on a few pages, not a page or more for each file.
TEST(Batches, TheCopiesOfASmallTextLieClose)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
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
            Gathering g(way);
            BlockText block(text);
            ASSERT_TRUE(g.gather(block));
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
}

// More changes of file than the space holds runs for: the gathering stops
// at the start of a line, and gathering on from there gives the rest. The
// last line of the input, without its LF, counts once, in the part that
// holds it.
TEST(Batches, StopAtALineWhenTheRunsAreFull)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        for (const std::string last : {"", "a", "b"}) {
            std::string text;
            for (std::size_t i = 0; i < MAX_RUNS + 10; ++i)
                text += i % 2 == 0 ? "a\r\n" : "b\r\n";
            text += last;
            Gathering g(way);
            BlockText block(text);
            ASSERT_TRUE(g.gather(block));
            ASSERT_LT(g.batches->taken, block.size()) << last;
            EXPECT_EQ(3 * MAX_RUNS, g.batches->taken) << last;
            EXPECT_EQ(static_cast<long long>(MAX_RUNS), g.batches->lines) << last;
            ASSERT_EQ(2u, g.batches->count) << last;
            EXPECT_EQ(MAX_RUNS / 2 * 3, g.batches->batch[0].size) << last;

            std::string rest = text.substr(g.batches->taken);
            BlockText tail(rest);
            ASSERT_TRUE(g.gather(tail));
            long long count;
            EXPECT_TRUE(model_batches(rest, &count) == named(*g.batches)) << last;
            EXPECT_EQ(tail.size(), g.batches->taken) << last;
            EXPECT_EQ(last.empty() ? 10 : 11, g.batches->lines) << last;
        }
    }
}

// A text as long as a wide block, whose copies need more than the room for
// them: the gathering stops at the start of a line, and gathering on from
// there, part by part, gives every line once.
TEST(Batches, StopAtALineWhenTheRoomForCopiesIsFull)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        // c.txt's copy grows where it lies to twice its lines; after a line of
        // f.txt, its next line goes to it as the scan finds it; then comes a
        // run of empty lines with lone LFs, whose copy, twice as large as its
        // text, has no place beside it. So the run the room has no place for is
        // not the first the scan meets where it begins again.
        std::string text(120000, 'c');
        for (std::size_t at = 1; at < text.size(); at += 3)
            text[at] = '\r', text[at + 1] = '\n';
        text += "d\r\nc\r\ne\r\nc\r\nf\r\nc1\r\n" + std::string(WIDE_BLOCK_SIZE - 1000, '\n') + "c2\r\n";
        Gathering g(way);
        std::map<std::string, std::string> files;
        long long lines = 0;
        int parts = 0;
        for (std::size_t done = 0; done < text.size(); ++parts) {
            ASSERT_LT(parts, 10);
            std::string rest = text.substr(done);
            BlockText block(rest);
            ASSERT_TRUE(g.gather(block));
            ASSERT_GT(g.batches->taken, 0u);
            ASSERT_EQ('\n', rest[g.batches->taken - 1]) << "a part that ends inside a line";
            for (const auto& [name, bytes] : named(*g.batches))
                files[name] += bytes;
            lines += g.batches->lines;
            done += g.batches->taken;
        }
        EXPECT_GT(parts, 1) << "the room held every copy";
        long long count;
        NamedBatches want = model_batches(text, &count);
        EXPECT_EQ(count, lines);
        for (const auto& [name, bytes] : want)
            EXPECT_TRUE(bytes == files[name]) << name;
    }
}

// Copies that lie side by side, each in a room it fills, when the room for
// copies is packed anew: each is given a share of what is spare, so each
// moves up over the place where the next one lay. The next one must move
// first, or its first lines are overwritten. Here a.txt, b.txt and c.txt
// each get their copy, just as large as their lines, at the start of the
// room; then d.txt and e.txt take turns, each growing copy moving to a
// larger place past the other's, until the room is full and packed.
TEST(Batches, CopiesSideBySideKeepTheirLinesWhenTheRoomIsPacked)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        auto lines = [](char first, std::size_t count, const char* end) {
            std::string s;
            for (std::size_t i = 0; i < count; ++i)
                s += first + std::to_string(1000 + i % 9000) + end;
            return s;
        };
        // A lone LF makes each of the three a copy of its own.
        std::string text = lines('a', 1500, "\r\n") + lines('b', 1500, "\r\n") + lines('c', 1500, "\r\n") + "a\nb\nc\n";
        for (int turn = 0; text.size() + 8000 < READ_BLOCK_SIZE; ++turn)
            text += lines("de"[turn % 2], 1000, "\r\n");
        Gathering g(way);
        BlockText block(text);
        ASSERT_TRUE(g.gather(block));
        EXPECT_TRUE(g.whole_as_the_model(text, block));
    }
}

// A copy is given a room of its own when the room for copies is packed
// anew, smaller perhaps than the one it had, and 16 bytes of slack before
// the next copy: the lines that come after must keep to it, and a short run
// copied 16 bytes at a time into its last bytes must not reach the next.
// Here a.txt's copy, at the start of the room, grows where it lies to far
// more than its lines; d.txt and e.txt take turns until the room is packed;
// then come lines of a.txt, in one run that its old room would hold but its
// new one does not, or in runs of one line, between lines of x.txt, that
// fill its new room to its last byte.
TEST(Batches, ACopyKeepsToTheRoomItIsGivenWhenTheRoomIsPacked)
{
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        auto lines = [](char first, std::size_t count, const char* end) {
            std::string s;
            for (std::size_t i = 0; i < count; ++i)
                s += std::string(1, first) + end;
            return s;
        };
        const struct {
            std::size_t a_lines;     // at the start, in five runs
            std::size_t turn_lines;  // of d.txt and e.txt in turn
            std::string last;        // the lines after
        } cases[] = {
            {30000, 3000, lines('a', 24000, "\r\n")},
            {30000, 3000, lines('a', 27000, "\r\n")},
            {30000, 3000, lines('a', 29000, "\r\n")},
            {10000, 1000, [] { std::string s; for (int i = 0; i < 20000; ++i) s += "a\r\nx\r\n"; return s; }()},
            {6000, 3000, [] { std::string s; for (int i = 0; i < 25000; ++i) s += "a\r\nx\r\n"; return s; }()},
        };
        for (const auto& c : cases) {
            // Lone LFs make the copies half as large again as their text.
            std::string text = lines('a', c.a_lines, "\n");
            for (char other : std::string("ghij"))
                text += std::string(1, other) + "\r\n" + lines('a', c.a_lines / 2, "\n");
            for (int turn = 0; text.size() + c.last.size() + 8000 < READ_BLOCK_SIZE; ++turn)
                text += lines("de"[turn % 2], c.turn_lines, "\n");
            text += "x\r\n" + c.last;
            ASSERT_LE(text.size(), READ_BLOCK_SIZE);
            Gathering g(way);
            BlockText block(text);
            ASSERT_TRUE(g.gather(block));
            EXPECT_TRUE(g.whole_as_the_model(text, block)) << c.a_lines << ", " << c.last.size() << " bytes after";
        }
    }
}

// The run's way to scan is chosen at its start, as a step of preparing the
// space, and the space gathers with it.
TEST(Batches, APreparedSpaceScansTheWayChosen)
{
    auto space = std::make_unique<GatherSpace>();
    prepare_gather_space(space.get());
    EXPECT_EQ(chosen_scan_path().way, space->scan_way) << chosen_scan_path().name;
    EXPECT_TRUE(chosen_scan_path().runs_here);
}

// A copy writes its lines, and the 16 bytes at a time of a short run's
// copy, no further than COPY_SLACK past its bytes: the room for copies,
// filled with a mark before, holds it everywhere else. The texts are small
// and the space is new for each, so no copy moves and leaves its bytes
// behind: each copy is given the room that the rest of the text could
// bring it. Runs of every length from 1 to 40 bytes, lone LFs among them,
// the files taking turns. (Past the end of the room for copies, the
// sanitizers' build sees a write in its own way: the room ends the space.)
TEST(Batches, ACopyWritesNoFurtherThanItsSlack)
{
    constexpr char MARK = 0x5A;
    constexpr std::size_t WINDOW = 0x10000;
    for (const ScanPath& way : ways_here()) {
        SCOPED_TRACE(way.name);
        std::mt19937 random(31);
        for (int round = 0; round < 400; ++round) {
            std::string text;
            const std::string firsts = round % 2 == 0 ? "ab" : "abcdZ7\xC0";
            while (text.size() < 1000) {
                const std::size_t length = 1 + random() % 40;
                std::string line(1, firsts[random() % firsts.size()]);
                line += std::string(length - 1, 'w');
                line += random() % 8 == 0 ? "\n" : "\r\n";
                text += line;
            }
            Gathering g(way);
            std::memset(g.space->copies, MARK, WINDOW);
            BlockText block(text, round % 8);
            ASSERT_TRUE(g.gather(block));
            ASSERT_EQ(block.size(), g.batches->taken) << round;
            long long lines;
            ASSERT_TRUE(model_batches(text, &lines) == named(*g.batches)) << round;

            // The copies' bytes and their slack, in the order they lie.
            std::vector<std::pair<std::size_t, std::size_t>> held;
            for (unsigned i = 0; i < g.batches->count; ++i) {
                const Batch& b = g.batches->batch[i];
                if (b.data >= g.space->copies && b.data < g.space->copies + COPY_ROOM) {
                    const std::size_t at = static_cast<std::size_t>(b.data - g.space->copies);
                    held.push_back({at, at + b.size + COPY_SLACK});
                }
            }
            ASSERT_FALSE(held.empty()) << round;
            std::sort(held.begin(), held.end());
            std::size_t from = 0;
            for (const auto& [begin, end] : held) {
                ASSERT_LE(end, WINDOW) << round;
                for (std::size_t k = from; k < begin; ++k)
                    ASSERT_EQ(MARK, g.space->copies[k]) << "written at " << k << ", round " << round;
                from = end;
            }
            for (std::size_t k = from; k < WINDOW; ++k)
                ASSERT_EQ(MARK, g.space->copies[k]) << "written at " << k << ", past the last copy, round " << round;
        }
    }
}

}  // namespace
