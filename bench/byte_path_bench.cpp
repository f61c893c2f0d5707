// The byte path on 100 MiB of text in memory: the reading translation (raw
// chunks to lines) and the writing translation (lines to CR LF bytes), each
// next to a memcpy of the same bytes. Two shapes of text: short entries as
// in a word list and long ones of 5,000 to 50,000 bytes.
#include "sample_text.h"
#include "split/line_stream.h"
#include "textfile/dos_text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t TEXT_BYTES = 100u << 20;
constexpr std::size_t CHUNK = 4096;  // what the tool reads and writes at a time

enum class Shape { Short, Long };

struct Text {
    std::string dos;                 // as on disk: CR LF line ends
    std::string lines;               // as in memory: LF line ends
    std::vector<std::size_t> ends;   // offset past each line of lines
    int memory_file = -1;            // a file in memory holding dos
    std::string memory_path;         // a path that opens it afresh
};

const Text& text_of(Shape shape)
{
    static Text texts[2];
    Text& t = texts[shape == Shape::Short ? 0 : 1];
    if (!t.dos.empty())
        return t;
    SampleShape sample = shape == Shape::Short ? SampleShape{3, 17, 1} : SampleShape{5000, 50000, 2};
    append_sample_lines(&t.dos, sample, TEXT_BYTES, 0);
    t.lines = t.dos;
    t.lines.resize(crlf_to_lf(&t.lines[0], t.lines.size()));
    for (std::size_t i = 0; i < t.lines.size(); ++i)
        if (t.lines[i] == LF)
            t.ends.push_back(i + 1);
    t.memory_file = memfd_create("lexicut-bench", 0);
    if (t.memory_file < 0 || write(t.memory_file, t.dos.data(), t.dos.size()) != static_cast<ssize_t>(t.dos.size()))
        std::perror("memory file");
    t.memory_path = "/proc/self/fd/" + std::to_string(t.memory_file);
    return t;
}

void set_bytes(benchmark::State& state, std::size_t per_iteration)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}

// The yardstick: the same bytes copied once.
void copy(benchmark::State& state, Shape shape)
{
    const Text& t = text_of(shape);
    std::vector<char> out(t.dos.size());
    for (auto _ : state) {
        std::memcpy(out.data(), t.dos.data(), t.dos.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, t.dos.size());
}

// Hands the raw text to fn a chunk at a time, each copied into a buffer of
// 4096 bytes as a system read would put it there.
template <class Fn>
void each_chunk(const std::string& raw, Fn&& fn)
{
    static char chunk[CHUNK];
    for (std::size_t at = 0; at < raw.size(); at += CHUNK) {
        std::size_t have = std::min(CHUNK, raw.size() - at);
        std::memcpy(chunk, raw.data() + at, have);
        fn(chunk, have);
    }
}

// Copies the lines in p[0, count) out into line, one after another, each up
// to its LF and leaving out a CR before it; *used carries a line begun in an
// earlier chunk. The yardstick's way: one memchr and one memcpy a line.
void copy_lines_dropping_cr(const char* p, std::size_t count, char* line, std::size_t* used)
{
    const char* end = p + count;
    while (p < end) {
        const void* lf = std::memchr(p, LF, static_cast<std::size_t>(end - p));
        const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
        std::size_t take = static_cast<std::size_t>(stop - p);
        std::memcpy(line + *used, p, take);
        *used += take;
        if (lf == nullptr)
            break;
        if (*used > 0 && line[*used - 1] == CR)
            --*used;
        line[*used] = LF;
        *used = 0;
        p = stop + 1;
    }
    benchmark::DoNotOptimize(line);
}

// The same copy as the tool's reader makes it, with copy_through_lf, from a
// chunk already translated.
void copy_lines(const char* p, std::size_t count, char* line, std::size_t* used)
{
    while (count > 0) {
        std::size_t take = copy_through_lf(p, count, line + *used);
        *used += take;
        p += take;
        count -= take;
        if (line[*used - 1] == LF)
            *used = 0;
    }
    benchmark::DoNotOptimize(line);
}

// What the tool does with each chunk after the system read: the end mark is
// looked for, CR LF pairs become LF, and the lines are copied out up to
// their LF.
void read_translation(benchmark::State& state, Shape shape)
{
    const Text& t = text_of(shape);
    std::vector<char> line(0x100000);
    for (auto _ : state) {
        std::size_t used = 0;
        each_chunk(t.dos, [&](char* chunk, std::size_t have) {
            benchmark::DoNotOptimize(std::memchr(chunk, EOF_MARK, have));
            copy_lines(chunk, crlf_to_lf(chunk, have), line.data(), &used);
        });
    }
    set_bytes(state, t.dos.size());
}

// A yardstick for the reading translation: one pass over the raw chunk that
// copies each line out and drops the CR before its LF on the way, the
// fewest steps per line there can be (it leaves out the Ctrl-Z scan, which
// costs next to nothing).
void one_pass_yardstick(benchmark::State& state, Shape shape)
{
    const Text& t = text_of(shape);
    std::vector<char> line(0x100000);
    for (auto _ : state) {
        std::size_t used = 0;
        each_chunk(t.dos, [&](char* chunk, std::size_t have) { copy_lines_dropping_cr(chunk, have, line.data(), &used); });
    }
    set_bytes(state, t.dos.size());
}

// The tool's own reader end to end over a file in memory: system reads of
// 4096 bytes, the translation, and read_line into the 1 MiB line buffer.
void line_reader(benchmark::State& state, Shape shape)
{
    const Text& t = text_of(shape);
    std::vector<char> line(0x100000);
    for (auto _ : state) {
        LineReader in;
        if (!in.open(t.memory_path.c_str())) {
            state.SkipWithError("cannot open the memory file");
            return;
        }
        std::size_t length;
        std::size_t lines = 0;
        while (in.read_line(line.data(), line.size(), &length) != ReadResult::End)
            ++lines;
        in.close();
        if (lines != t.ends.size()) {
            state.SkipWithError("line count differs");
            return;
        }
    }
    set_bytes(state, t.dos.size());
}

// The writing translation as the tool slices it: 4096 bytes of lines at a
// time into a stage of twice that.
void write_translation(benchmark::State& state, Shape shape)
{
    const Text& t = text_of(shape);
    static char stage[2 * CHUNK];
    for (auto _ : state) {
        for (std::size_t at = 0; at < t.lines.size(); at += CHUNK) {
            std::size_t n = lf_to_crlf(t.lines.data() + at, std::min(CHUNK, t.lines.size() - at), stage);
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    set_bytes(state, t.dos.size());
}

// The tool's own appender, every line appended to one file that throws the
// bytes away, so only the buffering, the translation and cheap writes count.
void line_appender(benchmark::State& state, Shape shape)
{
    const Text& t = text_of(shape);
    for (auto _ : state) {
        LineAppender out;
        if (!out.open("/dev/null")) {
            state.SkipWithError("cannot open /dev/null");
            return;
        }
        std::size_t begin = 0;
        for (std::size_t end : t.ends) {
            out.append_line(t.lines.data() + begin, end - begin);
            begin = end;
        }
        out.close();
    }
    set_bytes(state, t.dos.size());
}

#define BYTE_PATH(fn)                                                          \
    BENCHMARK_CAPTURE(fn, short, Shape::Short)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, long, Shape::Long)->Unit(benchmark::kMillisecond)

BYTE_PATH(copy);
BYTE_PATH(read_translation);
BYTE_PATH(one_pass_yardstick);
BYTE_PATH(line_reader);
BYTE_PATH(write_translation);
BYTE_PATH(line_appender);

}  // namespace

BENCHMARK_MAIN();
