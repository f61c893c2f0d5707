// Every way of scanning built in that runs on this processor (the words,
// AVX2), and scan_runs, which takes the chosen one, against a model that
// looks at one byte at a time. A scan loads words or vectors and settles
// groups of 64 bytes without a branch, so a
// wrong shift, a mask in the wrong byte or a byte-order assumption shows as
// a run cut in the wrong place or a count off by one; the texts are placed
// at every offset of two words, with random bytes on either side that the
// scan may read but must not take for text. The same tests run on the
// big-endian cross build.
#include "split/line_scan.h"
#include "split/scan_runs.h"

#include "textfile/byte_words.h"
#include "textfile/dos_text.h"

#include "test_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct ClassTable {
    std::uint8_t of[256];
    char fold = 0;  // bytes equal once OR-ed with it have one class
};

struct ScanResult {
    std::vector<LineRun> runs;
    std::size_t scanned = 0;
};

// The runs, one byte at a time: a line ends after each LF; the next line
// begins a new run when its first byte is of another class than the run's.
ScanResult model_scan(const std::string& text, const ClassTable& table, std::size_t max_runs)
{
    ScanResult r;
    if (text.empty() || max_runs == 0)
        return r;
    auto bucket_at = [&](char c) { return table.of[static_cast<unsigned char>(c)]; };
    LineRun run = {0, 0, 0, 0, bucket_at(text[0])};
    for (std::size_t j = 0; j < text.size(); ++j) {
        if (text[j] != '\n')
            continue;
        ++run.lines;
        // The byte before the text is no CR.
        if (j == 0 || text[j - 1] != '\r')
            ++run.bare_lfs;
        std::size_t next = j + 1;
        if (next < text.size() && bucket_at(text[next]) != run.bucket) {
            run.end = static_cast<std::uint32_t>(next);
            r.runs.push_back(run);
            if (r.runs.size() == max_runs) {
                r.scanned = next;
                return r;
            }
            run = {static_cast<std::uint32_t>(next), 0, 0, 0, bucket_at(text[next])};
        }
    }
    run.end = static_cast<std::uint32_t>(text.size());
    r.runs.push_back(run);
    r.scanned = text.size();
    return r;
}

std::string show_runs(const std::vector<LineRun>& runs)
{
    std::ostringstream s;
    for (const LineRun& run : runs)
        s << " [" << run.begin << "," << run.end << ") lines " << run.lines << " bare " << run.bare_lfs << " class "
          << int(run.bucket) << ";";
    return s.str();
}

// A text at a given offset from a 16-byte boundary, with just the bytes
// around it that the scan may read, so that a sanitizer sees a read past
// them: before, random bytes but for the last, which is no CR; after,
// random bytes, LFs, CRs and the text's first byte among them.
class PlacedText {
public:
    PlacedText(const std::string& text, std::size_t offset, std::mt19937& random)
    {
        const std::size_t room = SCAN_BEFORE + text.size() + SCAN_AFTER;
        // Allocations of one size start at the same place modulo 16, so a
        // second one gets the offset where the first did not. Where the
        // allocator keeps only 8 bytes of alignment (32-bit ARM) none may:
        // then the text goes into room to spare, at its offset all the same,
        // and never past what was allocated.
        std::size_t pad = (offset + 16 - SCAN_BEFORE % 16) % 16;
        bool placed = false;
        for (int tries = 0; tries < 3 && !placed; ++tries) {
            space_.reset(new char[pad + room]);
            std::size_t at = reinterpret_cast<std::uintptr_t>(space_.get() + pad + SCAN_BEFORE) % 16;
            placed = at == offset % 16;
            if (!placed)
                pad = (pad + offset + 16 - at) % 16;
        }
        if (!placed) {
            space_.reset(new char[15 + room]);
            std::size_t at = reinterpret_cast<std::uintptr_t>(space_.get() + SCAN_BEFORE) % 16;
            pad = (offset + 16 - at) % 16;
        }
        text_ = space_.get() + pad + SCAN_BEFORE;
        const char around[] = {'\n', '\r', '\0', 'a', static_cast<char>(0xC0), text.empty() ? 'b' : text[0]};
        auto fill = [&](char* from, char* to) {
            for (char* p = from; p < to; ++p)
                *p = random() % 2 == 0 ? around[random() % sizeof around] : static_cast<char>(random());
        };
        fill(space_.get(), text_);
        std::memcpy(text_, text.data(), text.size());
        fill(text_ + text.size(), text_ + text.size() + SCAN_AFTER);
        const char before[] = {'\n', '\0', 'a', static_cast<char>(0xFF), text.empty() ? 'b' : text[0]};
        text_[-1] = before[random() % sizeof before];
        if (text_[-1] == '\r')
            text_[-1] = '\n';
    }
    const char* text() const { return text_; }

private:
    std::unique_ptr<char[]> space_;
    char* text_;
};

::testing::AssertionResult same_runs(const ScanResult& expected, const LineRun* runs, std::size_t n,
                                     std::size_t scanned)
{
    std::vector<LineRun> got(runs, runs + n);
    bool same = expected.scanned == scanned && expected.runs.size() == n;
    for (std::size_t i = 0; same && i < n; ++i) {
        const LineRun& a = expected.runs[i];
        const LineRun& b = got[i];
        same = a.begin == b.begin && a.end == b.end && a.lines == b.lines && a.bare_lfs == b.bare_lfs &&
               a.bucket == b.bucket;
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  expected" << show_runs(expected.runs) << " scanned "
                                         << expected.scanned << "\n  actual  " << show_runs(got) << " scanned "
                                         << scanned;
}

// A way of scanning, by its name.
struct TestedWay {
    std::string name;
    ScanRuns scan;
};

// Every way built in that runs here, and scan_runs itself. (The gatherer's
// tests run it over each of them too, batches_test.cpp.)
std::vector<TestedWay> scan_ways()
{
    choose_scan_path();
    std::vector<TestedWay> ways = {{std::string("the one taken, ") + chosen_scan_path().name, scan_runs}};
    std::size_t count;
    const ScanPath* paths = scan_paths(&count);
    for (std::size_t i = 0; i < count; ++i)
        if (paths[i].runs_here)
            ways.push_back({paths[i].name, scan_runs_way(paths[i])});
    return ways;
}

// One scan of text at offset, compared with the model; a LineRun past the
// max_runs the scan was given must stay as it was.
::testing::AssertionResult scans_as_the_model(const TestedWay& way, const std::string& text, std::size_t offset,
                                              const ClassTable& table, std::size_t max_runs, std::mt19937& random)
{
    PlacedText placed(text, offset, random);
    const LineRun untouched = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xAB};
    std::vector<LineRun> runs(max_runs + 1, untouched);
    std::size_t scanned = 12345;
    std::size_t n = way.scan(placed.text(), text.size(), table.of, runs.data(), max_runs, &scanned, table.fold);
    if (n > max_runs)
        return ::testing::AssertionFailure() << n << " runs for room of " << max_runs;
    const LineRun& past = runs[max_runs];
    if (past.begin != untouched.begin || past.end != untouched.end || past.lines != untouched.lines ||
        past.bare_lfs != untouched.bare_lfs || past.bucket != untouched.bucket)
        return ::testing::AssertionFailure() << "a run stored past the room of " << max_runs;
    if (auto same = same_runs(model_scan(text, table, max_runs), runs.data(), n, scanned); !same)
        return same << "\n  " << way.name << ", text " << show_bytes(text, 400) << " at offset " << offset
                    << ", room for " << max_runs;
    return ::testing::AssertionSuccess();
}

// Random class tables: one class for all, two, a few, many, and one class
// per byte.
ClassTable random_table(std::mt19937& random, unsigned classes)
{
    ClassTable t;
    for (unsigned b = 0; b < 256; ++b)
        t.of[b] = static_cast<std::uint8_t>(classes >= 256 ? b : random() % classes);
    // Half the tables give one class to the bytes that bit 5 tells apart,
    // and the scan may compare first bytes with that bit set.
    if (random() % 2 == 0) {
        t.fold = 0x20;
        for (unsigned b = 0; b < 256; ++b)
            t.of[b] = t.of[b | 0x20];
    }
    return t;
}

// The table of the tool's kind: letters without case, Cyrillic letters the
// same, everything else one class.
ClassTable letters_table()
{
    ClassTable t;
    for (unsigned b = 0; b < 256; ++b) {
        unsigned k = 0;
        if (b >= 'a' && b <= 'z')
            k = 1 + b - 'a';
        else if (b >= 'A' && b <= 'Z')
            k = 1 + b - 'A';
        else if (b >= 0xC0)
            k = 30 + (b - 0xC0) % 32;
        t.of[b] = static_cast<std::uint8_t>(k);
    }
    t.fold = 0x20;
    return t;
}

// A text of lines: stretches where every line begins with the same byte
// (as in a sorted list) and stretches of random first bytes; line ends
// mostly CR LF, some lone LFs, lone CRs inside lines; lines of 0 to 40
// bytes and now and then a long one; the last line with or without its LF.
std::string random_lines(std::mt19937& random, std::size_t lines)
{
    const char firsts[] = {'a', 'b', 'A', 'z', static_cast<char>(0xC0), static_cast<char>(0xE0),
                           static_cast<char>(0xFF), '7', '\0', '\r', '\n', '\x1A', ' '};
    std::string text;
    char first = 'a';
    std::size_t stretch = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        if (stretch == 0) {
            // Sorted stretches of up to 60 lines, shuffled ones of up to 10.
            stretch = random() % 3 == 0 ? 1 + random() % 10 : 1 + random() % 60;
            first = firsts[random() % sizeof firsts];
        }
        bool sorted = stretch > 10 || random() % 2 == 0;
        --stretch;
        char c = sorted ? first : firsts[random() % sizeof firsts];
        std::size_t length = random() % 16 == 0 ? 40 + random() % 300 : random() % 41;
        std::string line;
        if (length > 0)
            line += c;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned r = random() % 32;
            line += r == 0 ? '\r' : r == 1 ? static_cast<char>(random()) : static_cast<char>('a' + random() % 26);
        }
        // A lone LF now and then; a line without LF only at the end.
        unsigned e = random() % 16;
        line += e == 0 ? "\n" : e == 1 ? "\r\r\n" : "\r\n";
        text += line;
    }
    if (random() % 2 == 0 && !text.empty()) {
        text.pop_back();
        if (random() % 2 == 0 && !text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

TEST(LineScan, MatchesTheByteModelAtEveryOffset)
{
    for (const TestedWay& way : scan_ways()) {
        SCOPED_TRACE(way.name);
        std::mt19937 random(20261224);
        const unsigned class_counts[] = {1, 2, 3, 8, 256};
        for (int round = 0; round < 200; ++round) {
            const std::string text = random_lines(random, 1 + random() % 200);
            const ClassTable table = round % 6 == 5 ? letters_table() : random_table(random, class_counts[round % 5]);
            for (std::size_t offset = 0; offset < 16; ++offset)
                ASSERT_TRUE(scans_as_the_model(way, text, offset, table, text.size() + 1, random)) << "round " << round;
            // Every tail of the text, the byte before each no CR: starts at
            // every place of a group of four words.
            for (std::size_t from = 1; from < text.size() && from < 70; ++from) {
                if (text[from - 1] == '\r')
                    continue;
                ASSERT_TRUE(scans_as_the_model(way, text.substr(from), from % 16, table, text.size(), random))
                    << "round " << round << ", from " << from;
            }
        }
    }
}

// One odd line end in a text of sorted CR LF lines, at every place: a lone
// LF, a next line of the same class but another first byte, one of another
// class, an empty line, a line end as the last byte. Every one of them lies
// at each byte of a word and a group in turn, in the first, a middle and the
// last word of a group, with the CR or the next byte in the word beside.
TEST(LineScan, AnOddLineEndAtEveryPlaceOfAGroup)
{
    for (const TestedWay& way : scan_ways()) {
        SCOPED_TRACE(way.name);
        std::mt19937 random(7);
        ClassTable table;
        for (unsigned b = 0; b < 256; ++b)
            table.of[b] = static_cast<std::uint8_t>(b == 'b' ? 'a' : b);  // a and b in one class
        for (std::size_t length : {1u, 2u, 5u, 6u, 7u, 8u, 13u, 30u, 31u}) {
            std::string sorted;
            while (sorted.size() < 140)
                sorted += "a" + std::string(length - 1, 'x') + "\r\n";
            for (std::size_t lf = 0; lf < sorted.size(); ++lf) {
                if (sorted[lf] != '\n')
                    continue;
                std::vector<std::string> variants;
                std::string bare = sorted;  // the CR goes
                bare.erase(lf - 1, 1);
                variants.push_back(bare);
                for (char next : {'b', 'c', '\r', '\n'}) {
                    std::string v = sorted;
                    if (lf + 1 < v.size())
                        v[lf + 1] = next;
                    variants.push_back(v);
                }
                std::string other = sorted;  // another class for the rest
                for (std::size_t k = lf + 1; k < other.size(); ++k)
                    if (other[k] == 'a')
                        other[k] = 'c';
                variants.push_back(other);
                variants.push_back(sorted.substr(0, lf + 1));
                variants.push_back(sorted.substr(0, lf + 2));
                for (const std::string& v : variants)
                    for (std::size_t offset = 0; offset < 16; ++offset)
                        for (std::size_t max_runs : {1u, 2u, 3u, 100u})
                            ASSERT_TRUE(scans_as_the_model(way, v, offset, table, max_runs, random))
                                << "lines of " << length << ", LF at " << lf;
            }
        }
    }
}

TEST(LineScan, SmallCasesMatchTheModel)
{
    for (const TestedWay& way : scan_ways()) {
        SCOPED_TRACE(way.name);
        std::mt19937 random(3);
        ClassTable table = letters_table();
        const std::string cases[] = {
            "",
            "a",
            "\n",
            "\r\n",
            "\n\n\n",
            "a\r\nb\r\n",
            "a\r\nA\r\nb",
            "a\nb\nc\n",
            "abc\rdef\r\n",
            "a\r\r\nb\r\n",
            "\x1A\r\n\x1A\r\nz\n",
            "\xC0\r\n\xE0\r\n\xC1\r\n"s,
            "\0\r\n\0\n\0"s,
            std::string(100, 'a') + "\n" + std::string(100, 'b') + "\r\n" + std::string(3, 'b'),
            "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nx",
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\na",
        };
        for (const std::string& text : cases)
            for (std::size_t offset = 0; offset < 16; ++offset)
                for (std::size_t max_runs : {1u, 2u, 3u, 64u})
                    EXPECT_TRUE(scans_as_the_model(way, text, offset, table, max_runs, random));
        // No room: nothing is scanned.
        LineRun run;
        std::size_t scanned = 99;
        PlacedText placed("a\r\nb\r\n", 0, random);
        EXPECT_EQ(0u, way.scan(placed.text(), 6, table.of, &run, 0, &scanned, table.fold));
        EXPECT_EQ(0u, scanned);
    }
}

// With room for 1, 2 or 3 runs the scan stops at the start of the line that
// would begin one more, and a scan from there goes on as if it had not
// stopped: the runs of the stops put together are the runs of one scan.
TEST(LineScan, StopsWhereTheRunsAreFull)
{
    for (const TestedWay& way : scan_ways()) {
        SCOPED_TRACE(way.name);
        std::mt19937 random(11);
        const unsigned class_counts[] = {2, 3, 8, 256};
        for (int round = 0; round < 150; ++round) {
            const std::string text = random_lines(random, 1 + random() % 150);
            const ClassTable table = random_table(random, class_counts[round % 4]);
            const ScanResult whole = model_scan(text, table, 1 << 20);
            for (std::size_t max_runs : {1u, 2u, 3u}) {
                std::vector<LineRun> joined;
                std::size_t at = 0;
                std::size_t scans = 0;
                while (at < text.size()) {
                    const std::string rest = text.substr(at);
                    std::size_t offset = (at + max_runs) % 16;
                    ASSERT_TRUE(scans_as_the_model(way, rest, offset, table, max_runs, random))
                        << "round " << round << ", from " << at;
                    PlacedText placed(rest, offset, random);
                    std::vector<LineRun> runs(max_runs);
                    std::size_t scanned = 0;
                    std::size_t n = way.scan(placed.text(), rest.size(), table.of, runs.data(), max_runs, &scanned,
                                           table.fold);
                    ASSERT_GT(scanned, 0u);
                    if (scanned < rest.size()) {
                        // A stop: every place taken, at the start of a line.
                        ASSERT_EQ(max_runs, n);
                        ASSERT_EQ('\n', rest[scanned - 1]);
                        ASSERT_EQ(scanned, runs[n - 1].end);
                    }
                    for (std::size_t i = 0; i < n; ++i) {
                        LineRun r = runs[i];
                        r.begin += static_cast<std::uint32_t>(at);
                        r.end += static_cast<std::uint32_t>(at);
                        joined.push_back(r);
                    }
                    at += scanned;
                    ++scans;
                }
                // Runs that touch are of different classes, so none is split.
                ASSERT_TRUE(same_runs(whole, joined.data(), joined.size(), text.size()))
                    << "round " << round << ", room for " << max_runs;
                EXPECT_EQ((whole.runs.size() + max_runs - 1) / max_runs, scans);
            }
        }
    }
}

// The ways built in: the word scan always, first, and it runs everywhere;
// AVX2 wherever the compiler targets x86, running where the processor has
// it. The gatherer and scan_runs take one of them, the last that runs here
// (the gatherer's space records it, batches_test.cpp), so no processor is
// left with a way it cannot run or without the widest it can. The way
// taken is printed; CI runs these tests on emulated processors with and
// without AVX2 and names, in LEXICUT_TEST_SCAN_WAY, the way each must take.
TEST(LineScan, TakesTheWidestWayThatRunsHere)
{
    choose_scan_path();
    std::cout << "scan way taken: " << chosen_scan_path().name << "\n";
    if (const char* expected = std::getenv("LEXICUT_TEST_SCAN_WAY")) {
        EXPECT_STREQ(expected, chosen_scan_path().name) << "the way this processor must take";
    }
    std::size_t count = 0;
    const ScanPath* paths = scan_paths(&count);
    ASSERT_GE(count, 1u);
    EXPECT_STREQ("words", paths[0].name);
    EXPECT_EQ(ScanWay::Words, paths[0].way);
    EXPECT_TRUE(paths[0].runs_here);
    EXPECT_EQ(&scan_runs_words, scan_runs_way(paths[0]));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
        names.push_back(paths[i].name);
#if LEXICUT_SCAN_AVX2
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("avx2", paths[1].name);
    EXPECT_EQ(ScanWay::Avx2, paths[1].way);
    EXPECT_EQ(&scan_runs_avx2, scan_runs_way(paths[1]));
    // As the compiler's own check of the processor says.
    __builtin_cpu_init();
    EXPECT_EQ(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"),
              paths[1].runs_here);
#else
    EXPECT_EQ(1u, count);
#endif
    const ScanPath& chosen = chosen_scan_path();
    std::size_t at = 0;
    while (at < count && &paths[at] != &chosen)
        ++at;
    ASSERT_LT(at, count) << chosen.name << " is none of the ways built in";
    EXPECT_TRUE(chosen.runs_here);
    for (std::size_t i = at + 1; i < count; ++i)
        EXPECT_FALSE(paths[i].runs_here) << paths[i].name << " runs here and is wider than " << chosen.name;
}

// The word masks beneath the scan and the copy: each marks exactly the bytes
// it names, in the order they lie in memory, on either byte order.
TEST(LineScan, WordMasksMarkTheBytesInMemoryOrder)
{
    std::mt19937 random(5);
    const unsigned char edge_bytes[] = {0x00, 0x0A, 0x0D, 0x1A, 0x7F, 0x80, 0x81, 0x8A, 0x8D, 0xFE, 0xFF, 0x0B};
    for (int round = 0; round < 20000; ++round) {
        unsigned char bytes[WORD_BYTES], other[WORD_BYTES];
        for (std::size_t i = 0; i < WORD_BYTES; ++i) {
            bytes[i] = random() % 2 == 0 ? edge_bytes[random() % sizeof edge_bytes] : static_cast<unsigned char>(random());
            other[i] = random() % 2 == 0 ? bytes[i] : edge_bytes[random() % sizeof edge_bytes];
        }
        const char c = static_cast<char>(edge_bytes[random() % sizeof edge_bytes]);
        const std::uint64_t w = load_word(reinterpret_cast<const char*>(bytes));
        const std::uint64_t pattern = load_word(reinterpret_cast<const char*>(other));
        const std::uint64_t equal = bytes_equal(w, c);
        const std::uint64_t matching = bytes_matching(w, pattern);
        const std::uint64_t differing = bytes_differing(w, pattern);
        unsigned char e[WORD_BYTES], m[WORD_BYTES], d[WORD_BYTES];
        std::memcpy(e, &equal, sizeof e);
        std::memcpy(m, &matching, sizeof m);
        std::memcpy(d, &differing, sizeof d);
        unsigned count = 0;
        std::size_t first = WORD_BYTES - 1;
        for (std::size_t i = WORD_BYTES; i-- > 0;) {
            bool is_c = bytes[i] == static_cast<unsigned char>(c);
            ASSERT_EQ(is_c ? 0x80 : 0x00, e[i]) << "byte " << i;
            ASSERT_EQ(bytes[i] == other[i] ? 0x80 : 0x00, m[i]) << "byte " << i;
            ASSERT_EQ(bytes[i] != other[i] ? 0x80 : 0x00, d[i]) << "byte " << i;
            count += is_c;
            if (is_c)
                first = i;
        }
        ASSERT_EQ(count, count_marked(equal));
        ASSERT_EQ(first, first_marked(equal));
        char stored[WORD_BYTES];
        store_word(stored, w);
        ASSERT_EQ(0, std::memcmp(stored, bytes, WORD_BYTES));
        // Sums of small bytes, as the scan adds up the line ends of a group.
        unsigned char small[WORD_BYTES];
        unsigned sum = 0;
        for (unsigned char& s : small) {
            s = static_cast<unsigned char>(random() % 32);
            sum += s;
        }
        ASSERT_EQ(sum, byte_sum(load_word(reinterpret_cast<const char*>(small))));
    }
}

}  // namespace
