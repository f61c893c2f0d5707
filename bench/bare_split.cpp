// The split with none of the tool's promises, as fast as it goes: the
// yardstick that shows what the promises cost. bare_split IN
//
// Every file of the set is opened once (create, append) and kept open, with
// an append buffer of 256 KiB each; a run of same-file lines longer than
// that buffer is written straight from the read buffer. No locks, no look
// at the ends of the files, no Ctrl-Z, no lone LF: on plain CR LF lists it
// writes the same bytes as the tool, and on nothing else is it meant to.
// The scan looks at 64 bytes a step with AVX2 where the processor has it
// (chosen at run time), else at one line a step with memchr.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define BARE_SPLIT_AVX2 1
#endif

namespace {

constexpr size_t read_size = 1 << 20;
constexpr size_t slack = 128;  // past the data, so a load of 64 bytes may overrun it
constexpr size_t out_size = 256 << 10;
constexpr int set_files = 59;

// The file of a line by its first byte folded with 0x20: the fold maps
// both cases of a letter, and 0xC0–0xDF onto 0xE0–0xFF, to one key, and the
// file is a function of the key alone.
unsigned char file_of_key[256];
char names[set_files][12];

void make_tables()
{
    for (int key = 0; key < 256; ++key) {
        int file = 58;  // errors.txt
        if (key >= 'a' && key <= 'z')
            file = key - 'a';
        else if (key >= 0xE0)
            file = 26 + key - 0xE0;
        file_of_key[key] = static_cast<unsigned char>(file);
    }
    for (int f = 0; f < 26; ++f)
        std::snprintf(names[f], sizeof names[f], "%c.txt", 'a' + f);
    for (int f = 26; f < 58; ++f)
        std::snprintf(names[f], sizeof names[f], "%02d.txt", f - 25);
    std::snprintf(names[58], sizeof names[58], "errors.txt");
}

inline unsigned char key_of(unsigned char first) { return static_cast<unsigned char>(first | 0x20); }

struct OutFile {
    int fd = -1;
    char* buf = nullptr;
    size_t used = 0;
    size_t room = 0;  // 0 until the file is opened, so the short path sends its first bytes on
};
OutFile outs[set_files];

void fail(const char* what)
{
    std::fprintf(stderr, "bare_split: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void write_all(int fd, const char* p, size_t n, const char* name)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail(name);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The long way of append: the first bytes of a file, a full buffer, a long run.
__attribute__((noinline)) void append_slow(int file, const char* p, size_t n)
{
    OutFile& out = outs[file];
    if (out.fd < 0) {
        out.fd = ::open(names[file], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out.fd < 0)
            fail(names[file]);
        // The slack lets a short line be copied 32 bytes at a time.
        out.buf = static_cast<char*>(std::malloc(out_size + 32));
        if (!out.buf)
            fail("memory");
        out.room = out_size;
    }
    if (out.used + n <= out.room) {
        std::memcpy(out.buf + out.used, p, n);
        out.used += n;
        return;
    }
    if (out.used > 0) {
        write_all(out.fd, out.buf, out.used, names[file]);
        out.used = 0;
    }
    if (n >= out.room) {
        write_all(out.fd, p, n, names[file]);
        return;
    }
    std::memcpy(out.buf, p, n);
    out.used = n;
}

// Appends bytes of one run of same-file lines (or part of one). A short one,
// the common case of an unsorted input, is one copy of 32 bytes (the read
// buffer has slack too).
inline void append(int file, const char* p, size_t n)
{
    OutFile& out = outs[file];
    if (n <= 32 && out.used + n <= out.room) {
        std::memcpy(out.buf + out.used, p, 32);
        out.used += n;
        return;
    }
    append_slow(file, p, n);
}

// The state of the scan between reads: the file of the run being gathered,
// its key, and whether the last byte read ended a line.
struct Scan {
    int file = -1;
    unsigned char key = 0;
    bool at_line_start = true;
};

// A line starts at p: ends the run before it when its file differs.
inline void line_starts(Scan& s, const char* p, const char*& run_begin)
{
    unsigned char key = key_of(static_cast<unsigned char>(*p));
    int file = file_of_key[key];
    s.key = key;
    if (file == s.file)
        return;
    if (s.file >= 0 && p > run_begin)
        append(s.file, run_begin, static_cast<size_t>(p - run_begin));
    s.file = file;
    run_begin = p;
}

void scan_plain(Scan& s, const char* data, size_t n)
{
    const char* run_begin = data;
    const char* end = data + n;
    const char* p = data;
    if (s.at_line_start && p < end)
        line_starts(s, p, run_begin);
    for (;;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lf)
            break;
        p = lf + 1;
        if (p == end)
            break;
        line_starts(s, p, run_begin);
    }
    if (end > run_begin)
        append(s.file, run_begin, static_cast<size_t>(end - run_begin));
    s.at_line_start = n > 0 && end[-1] == '\n';
}

#ifdef BARE_SPLIT_AVX2
// 64 bytes a step: the LFs of the step, and of the bytes after each LF those
// whose key differs from the run's; only those are looked at one by one.
__attribute__((target("avx2"))) void scan_avx2(Scan& s, const char* data, size_t n)
{
    const char* run_begin = data;
    const char* end = data + n;
    if (s.at_line_start && n > 0)
        line_starts(s, data, run_begin);
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i fold = _mm256_set1_epi8(0x20);
    for (size_t i = 0; i < n; i += 64) {
        const char* p = data + i;
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        __m256i b0 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), fold);
        __m256i b1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33)), fold);
        __m256i key = _mm256_set1_epi8(static_cast<char>(s.key));
        unsigned long long lfs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, lf))) |
                                 static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, lf)))) << 32;
        if (!lfs)
            continue;
        unsigned long long same = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b0, key))) |
                                  static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b1, key)))) << 32;
        // Only the line starts inside the data: the LF at n - 1 starts none here.
        unsigned long long inside = n - i > 64 ? ~0ULL : (1ULL << (n - i - 1)) - 1;
        unsigned long long look = lfs & ~same & inside;
        while (look) {
            unsigned bit = static_cast<unsigned>(__builtin_ctzll(look));
            unsigned char before = s.key;
            line_starts(s, p + bit + 1, run_begin);
            unsigned long long later = bit == 63 ? 0 : ~0ULL << (bit + 1);
            // The later starts of this step were compared with the old key:
            // after a change every one is looked at, which costs a sorted
            // input nothing and spares an unsorted one a second compare.
            look = s.key == before ? look & later : lfs & inside & later;
        }
    }
    if (end > run_begin)
        append(s.file, run_begin, static_cast<size_t>(end - run_begin));
    s.at_line_start = n > 0 && end[-1] == '\n';
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_split IN\n");
        return 2;
    }
    make_tables();
    int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(argv[1]);
    char* buf = static_cast<char*>(std::malloc(read_size + slack));
    if (!buf)
        fail("memory");
    void (*scan)(Scan&, const char*, size_t) = scan_plain;
#ifdef BARE_SPLIT_AVX2
    if (__builtin_cpu_supports("avx2") && !std::getenv("BARE_SPLIT_PLAIN"))
        scan = scan_avx2;
#endif
    Scan s;
    for (;;) {
        ssize_t got = ::read(in, buf, read_size);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(argv[1]);
        }
        if (got == 0)
            break;
        std::memset(buf + got, 0, slack);
        scan(s, buf, static_cast<size_t>(got));
    }
    for (int f = 0; f < set_files; ++f) {
        if (outs[f].fd < 0)
            continue;
        if (outs[f].used > 0)
            write_all(outs[f].fd, outs[f].buf, outs[f].used, names[f]);
        if (::close(outs[f].fd) != 0)
            fail(names[f]);
    }
    return 0;
}
