// The Windows README's and manual page's way of going on after Ctrl-C, its
// PowerShell steps done here in the same order: read the dictionary a chunk
// at a time, count the LF bytes up to K, stop at the first Ctrl-Z, and copy
// what follows the K-th line end into rest-K.dic. Split into a set that
// holds the first K lines, that rest must leave the set of one whole run,
// for every K and wherever a chunk ends; the run on it counts the lines
// after the first K, unless it begins with the bytes of a byte order mark.
// PowerShell itself does not run here.
#include "split_model.h"
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The recipe's loop, over the dictionary's bytes in chunks of chunk bytes
// (a megabyte in the recipe).
std::string rest_after(const std::string& dict, long long k, std::size_t chunk)
{
    std::string rest;
    long long n = 0;
    for (std::size_t pos = 0; pos < dict.size(); pos += chunk) {
        std::size_t got = std::min(chunk, dict.size() - pos);
        const char* buf = dict.data() + pos;
        const void* mark = std::memchr(buf, '\x1A', got);
        std::size_t end = mark != nullptr ? static_cast<std::size_t>(static_cast<const char*>(mark) - buf) : got;
        std::size_t at = 0;
        while (n < k && at < end) {
            const void* lf = std::memchr(buf + at, '\n', end - at);
            if (lf == nullptr) {
                at = end;
            } else {
                at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1;
                ++n;
            }
        }
        if (n >= k)
            rest.append(buf + at, end - at);
        if (end < got)
            break;
    }
    return rest;
}

TEST(WindowsRecipe, TheRestAfterKLinesFinishesTheSetOfOneWholeRun)
{
    using namespace std::string_literals;
    // What could throw a count of lines off: a lone CR inside a line, a
    // lone LF, an empty line, a NUL, a Ctrl-Z with lines after it that the
    // tool never reads; and one dictionary whose last line has no line end.
    const std::string with_mark =
        "apple\r\nbe\rrry\r\n\r\nzebra\n\xC0\xE1\r\n7 up\r\nn\0ul\r\nkiwi\r\n\x1A" "after the mark\r\n"s;
    const std::string without_end = "Apple\r\n\xFF\xFE\r\nlast line"s;
    for (const std::string& dict : {with_mark, without_end}) {
        const std::vector<std::string> lines = model_lines(dict);
        const ModelFiles whole = model_split(dict, {});
        for (long long k = 0; k <= static_cast<long long>(lines.size()) + 1; ++k) {
            SCOPED_TRACE("K " + std::to_string(k) + ", dictionary " + show_bytes(dict));
            // Wherever the chunks end, the rest is the same.
            const std::string rest = rest_after(dict, k, std::size_t{1} << 20);
            for (std::size_t chunk : {1, 2, 3, 5})
                EXPECT_TRUE(same_bytes(rest, rest_after(dict, k, chunk))) << "chunks of " << chunk;

            ScopedTempDir set;
            ModelFiles first;
            for (long long i = 0; i < k && i < static_cast<long long>(lines.size()); ++i)
                model_append(first, lines[static_cast<std::size_t>(i)]);
            for (const auto& file : first)
                write_file(set.file(file.first), file.second);
            ScopedTempDir dicts;
            const std::string rest_file = dicts.file("rest-" + std::to_string(k) + ".dic");
            write_file(rest_file, rest);
            ToolRun run = run_tool({rest_file}, set.path());
            if (!model_unicode(rest).empty()) {
                // A rest whose first line begins with the bytes of a byte
                // order mark is refused whole, as the README says: the
                // set keeps its first K lines, untouched.
                EXPECT_EQ(254, run.status);
                EXPECT_EQ(fatal("Can't Open In File [" + rest_file + "]"), run.out);
                EXPECT_TRUE(same_files(first, read_folder(set.path())));
                continue;
            }
            EXPECT_EQ(0, run.status) << run.err;
            EXPECT_EQ(total(std::max(0LL, static_cast<long long>(lines.size()) - k)), run.out);
            EXPECT_TRUE(same_files(whole, read_folder(set.path())));
        }
    }
}

}  // namespace
