// The grouped floor: a program that splits a dictionary into the ABC set
// exactly as lexicut does, with the fewest system calls and the least work
// that a schedule of one open per group allows. A group is a run of
// consecutive lines in hand (in the read buffer) that go to the same file:
// open (create, append), fstat, a one-byte pread of the last byte when the
// file is not empty, ftruncate when that byte is Ctrl-Z, one write per
// 64 KiB of whole lines, close. The In File is read 64 KiB at a time; before
// every read, the group in hand is written and its file closed. Only a line
// longer than the buffer keeps its file open across the reads that bring its
// rest. Nothing is checked that the benchmark inputs cannot need: no
// read-only test, no lock, no messages.
//
// The bytes go through the two translations of DOS text: CR LF to LF on
// reading (in place, a CR without its LF kept), LF to CR LF on writing. The
// second is done as the lines are cut, so each line costs one look for its
// LF and one copy on each side. The first Ctrl-Z ends the input; a last line
// without line end is written as it is.
#include "floor_names.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BLOCK = 0x10000;      // bytes asked for per read
constexpr std::size_t WRITE_MAX = 0x10000;  // input bytes of whole lines per write
constexpr char EOF_MARK = 0x1A;
constexpr int NO_FILE = -1;

// A line not yet ended is carried to the front, the next block read after
// it; one that has gone on for more than a block is written out in pieces.
char in_buf[2 * BLOCK];
// A group's lines with CR LF ends: at most WRITE_MAX bytes of lines before
// the next one, which may be up to the whole buffer.
char stage[WRITE_MAX + 2 * BLOCK + 2];
std::size_t staged = 0;     // bytes in stage[]
std::size_t staged_in = 0;  // the same lines' bytes before translation

int out_fd = -1;
int out_file = NO_FILE;  // which of the 59 files out_fd is
long line_count = 0;

// 0 … 25 the letters, 26 … 57 the upper quarter, 58 errors.txt.
int file_of(unsigned char first)
{
    unsigned key = first | 0x20u;
    if (key >= 'a' && key <= 'z')
        return static_cast<int>(key - 'a');
    if (key >= 0xE0)
        return static_cast<int>(26 + key - 0xE0);
    return 58;
}

char names[59][16];

void make_names()
{
    for (unsigned b = 0; b < 256; ++b)
        floor_name_for(static_cast<unsigned char>(b), names[file_of(static_cast<unsigned char>(b))]);
}

bool write_all(const char* data, std::size_t count)
{
    while (count > 0) {
        ssize_t n = ::write(out_fd, data, count);
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool flush_stage()
{
    bool ok = staged == 0 || write_all(stage, staged);
    staged = staged_in = 0;
    return ok;
}

bool open_file(int file)
{
    out_fd = ::open(names[file], O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (out_fd < 0)
        return false;
    out_file = file;
    struct stat st;
    if (::fstat(out_fd, &st) != 0)
        return false;
    char last;
    if (st.st_size > 0 && ::pread(out_fd, &last, 1, st.st_size - 1) == 1 && last == EOF_MARK &&
        ::ftruncate(out_fd, st.st_size - 1) != 0)
        return false;
    return true;
}

bool close_group()
{
    if (out_file == NO_FILE)
        return true;
    bool ok = flush_stage();
    ok = ::close(out_fd) == 0 && ok;
    out_file = NO_FILE;
    return ok;
}

// CR LF to LF in data[0, count), in place; a CR not followed by LF within the
// data is kept. Returns the new length.
std::size_t crlf_to_lf(char* data, std::size_t count)
{
    char* out = data;
    const char* p = data;
    const char* end = data + count;
    while (p < end) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
        const char* stop = cr != nullptr ? cr : end;
        std::size_t run = static_cast<std::size_t>(stop - p);
        if (out != p)
            std::memmove(out, p, run);
        out += run;
        p = stop;
        if (cr == nullptr)
            break;
        if (p + 1 < end && p[1] == '\n') {
            ++p;  // the LF comes next, without its CR
        } else {
            *out++ = '\r';
            ++p;
        }
    }
    return static_cast<std::size_t>(out - data);
}

// Appends the line data[0, length) (ending in LF unless it is the last of the
// input) to the file of the group, opening a new group if it goes elsewhere.
// continues: the line is the rest of one whose first pieces went out already.
bool put_line(const char* data, std::size_t length, bool continues)
{
    int file = continues ? out_file : file_of(static_cast<unsigned char>(data[0]));
    if (file != out_file && (!close_group() || !open_file(file)))
        return false;
    if (staged > 0 && staged_in + length > WRITE_MAX && !flush_stage())
        return false;
    bool ended = data[length - 1] == '\n';
    std::size_t body = ended ? length - 1 : length;
    std::memcpy(stage + staged, data, body);
    staged += body;
    if (ended) {
        stage[staged++] = '\r';
        stage[staged++] = '\n';
    }
    staged_in += length;
    if (!continues)
        ++line_count;
    return true;
}

// Hands the lines of data[0, count), translated, to their groups.
bool put_lines(const char* data, std::size_t count, bool* continues)
{
    const char* p = data;
    const char* end = data + count;
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* stop = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
        if (!put_line(p, static_cast<std::size_t>(stop - p), *continues))
            return false;
        *continues = false;
        p = stop;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: grouped_floor SrcFile\n");
        return 2;
    }
    int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::perror(argv[1]);
        return 1;
    }
    make_names();
    std::size_t have = 0;   // raw bytes in in_buf[], all of a line not yet ended
    bool continues = false; // those bytes go on a line whose file is open
    for (;;) {
        // The group in hand is written and closed before every read, unless
        // it is a long line still going on.
        if (!continues && !close_group())
            return 1;
        ssize_t n = ::read(in, in_buf + have, BLOCK);
        if (n < 0) {
            std::perror(argv[1]);
            return 1;
        }
        std::size_t got = static_cast<std::size_t>(n);
        bool ended = n == 0;
        if (const void* mark = std::memchr(in_buf + have, EOF_MARK, got)) {
            got = static_cast<std::size_t>(static_cast<const char*>(mark) - (in_buf + have));
            ended = true;
        }
        std::size_t total = have + got;
        if (ended) {
            if (total > 0 && !put_lines(in_buf, crlf_to_lf(in_buf, total), &continues))
                return 1;
            break;
        }
        // Whole lines up to the last LF; the rest waits for the next block.
        std::size_t whole = 0;
        for (std::size_t i = total; i > have; --i)
            if (in_buf[i - 1] == '\n') {
                whole = i;
                break;
            }
        if (whole > 0 && !put_lines(in_buf, crlf_to_lf(in_buf, whole), &continues))
            return 1;
        std::size_t rest = total - whole;
        if (rest > BLOCK) {
            // A line longer than the buffer: out goes all of it but a CR at
            // the cut, which may pair with an LF at the start of the next.
            std::size_t piece = rest - (in_buf[total - 1] == '\r');
            std::size_t length = crlf_to_lf(in_buf + whole, piece);
            if (!put_line(in_buf + whole, length, continues) || !flush_stage())
                return 1;
            continues = true;
            if (piece < rest)
                in_buf[0] = '\r';
            have = rest - piece;
        } else {
            std::memmove(in_buf, in_buf + whole, rest);
            have = rest;
        }
    }
    ::close(in);
    if (!close_group())
        return 1;
    std::printf("%ld line(s) total\n", line_count);
    return 0;
}
