// The byte path on 100 MiB of text in memory, next to a memcpy of the same
// bytes: cutting a block into runs of same-file lines (the way the tool
// takes on this processor, and each way built in), gathering a block's
// lines into one batch per file, and the copy that gives a lone LF its CR.
// Three shapes of text: short entries sorted by their first byte, as in a
// word list; the same entries in their made-up order, a change of file at
// almost every line; and long entries of 5,000 to 50,000 bytes.
#include "sample_text.h"
#include "split/batches.h"
#include "split/block_reader.h"
#include "split/line_scan.h"
#include "split/scan_runs.h"
#include "textfile/dos_text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t TEXT_BYTES = 100u << 20;

enum class Shape { Sorted, Shuffled, Long };

struct Text {
    std::string dos;                    // CR LF line ends, with room around it
    std::string lone_lf;                // the same lines ending in a lone LF
    std::vector<std::size_t> blocks;    // where each block of whole lines ends
    const char* data() const { return dos.data() + SCAN_BEFORE; }
    std::size_t size() const { return dos.size() - SCAN_BEFORE - SCAN_AFTER; }
};

// Cuts the lines of text into blocks of at most READ_BLOCK_SIZE, each
// ending at a line end, as the tool's reader hands them out.
std::vector<std::size_t> block_ends(const char* text, std::size_t size)
{
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < size;) {
        std::size_t end = std::min(size, at + READ_BLOCK_SIZE);
        while (end < size && end > at && text[end - 1] != LF)
            --end;
        ends.push_back(end);
        at = end;
    }
    return ends;
}

const Text& text_of(Shape shape)
{
    static Text texts[3];
    Text& t = texts[static_cast<int>(shape)];
    if (!t.dos.empty())
        return t;
    std::string lines;
    SampleShape sample = shape == Shape::Long ? SampleShape{5000, 50000, 2} : SampleShape{3, 17, 1};
    append_sample_lines(&lines, sample, TEXT_BYTES, 0);
    if (shape == Shape::Sorted) {
        std::vector<std::string> each;
        for (std::size_t at = 0; at < lines.size();) {
            std::size_t end = lines.find('\n', at) + 1;
            each.push_back(lines.substr(at, end - at));
            at = end;
        }
        std::stable_sort(each.begin(), each.end(), [](const std::string& a, const std::string& b) {
            return static_cast<unsigned char>(a[0] | 0x20) < static_cast<unsigned char>(b[0] | 0x20);
        });
        lines.clear();
        for (const std::string& line : each)
            lines += line;
    }
    t.dos = std::string(SCAN_BEFORE, '\n') + lines + std::string(SCAN_AFTER, '\0');
    t.lone_lf.reserve(lines.size());
    for (char c : lines)
        if (c != '\r')
            t.lone_lf += c;
    t.blocks = block_ends(t.data(), t.size());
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
    std::vector<char> out(t.size());
    for (auto _ : state) {
        std::memcpy(out.data(), t.data(), t.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, t.size());
}

// Every block cut into runs of same-file lines, as the tool cuts them, by
// one way of scanning ("words", "avx2") or the one the tool takes here.
void scan(benchmark::State& state, Shape shape, const char* way)
{
    const Text& t = text_of(shape);
    choose_scan_path();
    std::size_t ways;
    const ScanPath* paths = scan_paths(&ways);
    const ScanPath* path = &chosen_scan_path();
    for (std::size_t i = 0; i < ways; ++i)
        if (std::strcmp(paths[i].name, way) == 0)
            path = &paths[i];
    if (std::strcmp(way, "chosen") != 0 && std::strcmp(path->name, way) != 0) {
        state.SkipWithError("not built here");
        return;
    }
    if (!path->runs_here) {
        state.SkipWithError("this processor lacks what it needs");
        return;
    }
    const ScanRuns scan = scan_runs_way(*path);
    std::unique_ptr<GatherSpace> space(new GatherSpace);
    prepare_gather_space(space.get());
    std::vector<LineRun> runs(MAX_RUNS);
    for (auto _ : state) {
        std::size_t at = 0;
        for (std::size_t end : t.blocks) {
            while (at < end) {
                std::size_t scanned;
                std::size_t n = scan(t.data() + at, end - at, space->bucket_of, runs.data(), MAX_RUNS, &scanned,
                                     static_cast<char>(BUCKET_FOLD));
                benchmark::DoNotOptimize(n);
                at += scanned;
            }
        }
    }
    set_bytes(state, t.size());
}

// Every block gathered into its batches: the scan, the runs linked by file
// and the lines that do not lie together copied.
void gather(benchmark::State& state, Shape shape)
{
    const Text& t = text_of(shape);
    std::unique_ptr<GatherSpace> space(new GatherSpace);
    std::unique_ptr<Batches> batches(new Batches);
    prepare_gather_space(space.get());
    for (auto _ : state) {
        std::size_t at = 0;
        for (std::size_t end : t.blocks) {
            while (at < end) {
                gather_batches(t.data() + at, end - at, space.get(), batches.get());
                benchmark::DoNotOptimize(batches->batch[0].data);
                at += batches->taken;
            }
        }
    }
    set_bytes(state, t.size());
}

// Lines ending in a lone LF, each given its CR: the one translation left.
void give_cr(benchmark::State& state, Shape shape)
{
    const Text& t = text_of(shape);
    std::vector<char> out(2 * t.lone_lf.size());
    for (auto _ : state) {
        std::size_t n = copy_as_dos(t.lone_lf.data(), t.lone_lf.size(), out.data(), false);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    set_bytes(state, t.lone_lf.size());
}

}  // namespace

#define SHAPES(fn)                                                                    \
    BENCHMARK_CAPTURE(fn, sorted, Shape::Sorted)->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(fn, shuffled, Shape::Shuffled)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, long, Shape::Long)->Unit(benchmark::kMillisecond)

#define SCAN_SHAPES(way)                                                                              \
    BENCHMARK_CAPTURE(scan, sorted_##way, Shape::Sorted, #way)->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(scan, shuffled_##way, Shape::Shuffled, #way)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(scan, long_##way, Shape::Long, #way)->Unit(benchmark::kMillisecond)

SHAPES(copy);
SCAN_SHAPES(chosen);
SCAN_SHAPES(words);
SCAN_SHAPES(avx2);
SHAPES(gather);
SHAPES(give_cr);

BENCHMARK_MAIN();
