// The scan of line_scan.cpp, 64 bytes at a time in AVX2 registers, for the
// x86 processors that have them. Only these functions are compiled for
// AVX2, by their target attribute; the rest of the program keeps the
// build's own instruction set and calls them only where the processor says
// it has AVX2. A group of 64 bytes gives three masks, one bit per byte:
// its LFs, the bytes after a CR and the bytes before the key. A group whose
// every LF has both is settled by a count of its bits; in another, each LF
// is looked at on its own, as in the word scan.
#include "textfile/line_scan.h"

#if LEXICUT_SCAN_AVX2

#include "textfile/dos_text.h"
#include "textfile/plain_group.h"
#include "textfile/run_sinks.h"

#include <immintrin.h>

#include <cstring>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define LEXICUT_GLIBC_CPU_FEATURES 1
#else
#define LEXICUT_GLIBC_CPU_FEATURES 0
#endif

#define LEXICUT_AVX2 __attribute__((target("avx2,popcnt,bmi")))

namespace {

// One bit per byte of p[0, 64), in memory order: where the byte, OR-ed
// with fold, is c.
LEXICUT_AVX2 inline std::uint64_t bytes_are(const char* p, char c, char fold)
{
    const __m256i cs = _mm256_set1_epi8(c), folds = _mm256_set1_epi8(fold);
    __m256i low = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), folds);
    __m256i high = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), folds);
    std::uint32_t low_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cs)));
    std::uint32_t high_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cs)));
    return low_bits | static_cast<std::uint64_t>(high_bits) << 32;
}

struct GroupBits {
    std::uint64_t ends;      // the LFs
    std::uint64_t after_cr;  // the bytes after a CR
    std::uint64_t plain;     // those that are also before the key
};

// The group at p; p[-1] and p[GROUP_BYTES] are read.
LEXICUT_AVX2 inline GroupBits group_bits(const char* p, char key, char fold)
{
    GroupBits g;
    g.ends = bytes_are(p, LF, 0);
    g.after_cr = g.ends == 0 ? 0 : bytes_are(p - 1, CR, 0);
    g.plain = g.after_cr & bytes_are(p + 1, key, fold);
    return g;
}

// The runs of text[0, count), each handed to sink; *scanned is where the
// last one it took ends. count > 0.
template <class Sink>
LEXICUT_AVX2 void scan_avx2(const char* text, std::size_t count, const std::uint8_t bucket_of[256], char fold,
                            Sink& sink, std::size_t* scanned)
{
    std::size_t begin = 0;
    std::uint8_t bucket = bucket_of[static_cast<unsigned char>(text[0])];
    std::uint32_t lines = 0;
    std::uint32_t bare = 0;
    char key = static_cast<char>(text[0] | fold);  // the first byte of the run's last line, folded

    // Each LF of the group at offset at, on its own; false when the sink
    // takes no more. Only in the last group may the line after an LF be
    // past the text.
    auto each_line_end = [&](std::size_t at, const GroupBits& g, bool last) {
        const std::uint64_t bare_ends = g.ends & ~g.after_cr;
        for (std::uint64_t ends = g.ends; ends != 0; ends &= ends - 1) {
            unsigned bit = static_cast<unsigned>(__builtin_ctzll(ends));
            ++lines;
            bare += static_cast<std::uint32_t>(bare_ends >> bit) & 1;
            std::size_t next = at + bit + 1;
            if ((last && next >= count) || static_cast<char>(text[next] | fold) == key)
                continue;
            key = static_cast<char>(text[next] | fold);
            std::uint8_t next_bucket = bucket_of[static_cast<unsigned char>(key)];
            if (next_bucket == bucket)
                continue;
            if (!sink.take(begin, next, lines, bare, bucket)) {
                *scanned = next;
                return false;
            }
            begin = next;
            lines = bare = 0;
            bucket = next_bucket;
        }
        return true;
    };

    // Every group but the last, which may be short.
    std::size_t i = 0;
    for (; i + GROUP_BYTES < count; i += GROUP_BYTES) {
        GroupBits g = group_bits(text + i, key, fold);
        if ((g.ends & ~g.plain) == 0)
            lines += static_cast<std::uint32_t>(__builtin_popcountll(g.ends));
        else if (!each_line_end(i, g, false))
            return;
    }
    // The last, from a copy padded with bytes that end no line.
    char tail[1 + GROUP_BYTES + 1] = {};
    tail[0] = (text + i)[-1];
    std::memcpy(tail + 1, text + i, count - i);
    GroupBits g = group_bits(tail + 1, key, fold);
    if ((g.ends & ~g.plain) == 0)
        lines += static_cast<std::uint32_t>(__builtin_popcountll(g.ends));
    else if (!each_line_end(i, g, true))
        return;
    sink.take(begin, count, lines, bare, bucket);
    *scanned = count;
}

}  // namespace

// The C library's loader has asked the processor already (glibc 2.33 and
// later say what it found, and what the system lets a program use): asking
// again costs a CPUID for each feature, which traps on a virtual machine.
// Elsewhere (MinGW, another C library) the compiler's own check asks.
bool processor_has_avx2()
{
#if LEXICUT_GLIBC_CPU_FEATURES
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(BMI1);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
#endif
}

LEXICUT_AVX2 bool plain_group_avx2(const char* p, char key, char fold, unsigned* lines)
{
    GroupBits g = group_bits(p, key, fold);
    if ((g.ends & ~g.plain) != 0)
        return false;
    *lines = static_cast<unsigned>(__builtin_popcountll(g.ends));
    return true;
}

LEXICUT_AVX2 std::size_t scan_runs_avx2(const char* text, std::size_t count, const std::uint8_t bucket_of[256],
                                        LineRun* runs, std::size_t max_runs, std::size_t* scanned, char fold)
{
    *scanned = 0;
    if (count == 0 || max_runs == 0)
        return 0;
    StoreRuns sink = {runs, max_runs, 0};
    scan_avx2(text, count, bucket_of, fold, sink, scanned);
    return sink.n;
}

LEXICUT_AVX2 void scan_to_outlets_avx2(const char* text, std::size_t count, const std::uint8_t bucket_of[256],
                                       char fold, Outlet outlets[], std::size_t max_runs, OutletScan* result)
{
    *result = {};
    if (count == 0 || max_runs == 0)
        return;
    CopyRuns sink = {text, outlets, max_runs, result};
    scan_avx2(text, count, bucket_of, fold, sink, &result->scanned);
}

#endif
