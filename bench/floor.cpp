// The per-line floor: a program that splits a dictionary into the ABC set
// exactly as lexicut does, with the fewest system calls that a schedule of
// one open per line allows; the yardstick of an unsorted dictionary, where
// every line changes file (grouped_floor.cpp is the one of sorted input).
// For each line: open (create, append), fstat, a one-byte pread of the last
// byte when the file is not empty, ftruncate when that byte is Ctrl-Z, one
// write of the line with its CR LF, close. The In File is read in chunks of
// 4096 bytes. Nothing is checked that the benchmark inputs cannot need: no
// read-only test, no lock, no messages.
//
// On disk a line of the In File ends in CR LF or in a lone LF; either way it
// is stored ending in CR LF, and every other byte, a lone CR included, goes
// out as it came in. So the line is written from its raw bytes, and only a
// lone LF gets a CR put in front of it. The first Ctrl-Z ends the input.
#include "floor_names.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t CHUNK = 4096;
constexpr std::size_t LINE_MAX = 0x100000;
constexpr char EOF_MARK = 0x1A;

char chunk[CHUNK];
char line[LINE_MAX + 2];  // room for the CR LF at the end
std::size_t used = 0;     // bytes of the current line held in line[]
bool line_open = false;   // a piece of an over-long line went out already
int line_fd = -1;
long line_count = 0;

bool open_bucket(unsigned char first)
{
    char name[16];
    floor_name_for(first, name);
    line_fd = ::open(name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (line_fd < 0)
        return false;
    struct stat st;
    if (::fstat(line_fd, &st) != 0)
        return false;
    char last;
    if (st.st_size > 0 && ::pread(line_fd, &last, 1, st.st_size - 1) == 1 && last == EOF_MARK &&
        ::ftruncate(line_fd, st.st_size - 1) != 0)
        return false;
    return true;
}

bool write_all(const char* data, std::size_t count)
{
    while (count > 0) {
        ssize_t n = ::write(line_fd, data, count);
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes what line[] holds; with ended, the line is complete and its file is
// closed. A line longer than the buffer goes out in pieces to the one file.
bool put_line(bool ended)
{
    if (!line_open && !open_bucket(static_cast<unsigned char>(line[0])))
        return false;
    line_open = true;
    bool ok = write_all(line, used);
    used = 0;
    if (ended) {
        ::close(line_fd);
        line_open = false;
        ++line_count;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor SrcFile\n");
        return 2;
    }
    int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::perror(argv[1]);
        return 1;
    }
    bool ended = false;
    while (!ended) {
        ssize_t n = ::read(in, chunk, CHUNK);
        if (n <= 0)
            break;
        std::size_t have = static_cast<std::size_t>(n);
        if (const void* mark = std::memchr(chunk, EOF_MARK, have)) {
            have = static_cast<std::size_t>(static_cast<const char*>(mark) - chunk);
            ended = true;
        }
        const char* p = chunk;
        const char* end = chunk + have;
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = lf != nullptr ? lf : end;
            std::size_t run = static_cast<std::size_t>(stop - p);
            if (used + run > LINE_MAX) {
                std::size_t fit = LINE_MAX - used;
                std::memcpy(line + used, p, fit);
                used += fit;
                p += fit;
                // A CR at the cut may pair with an LF in the next piece.
                bool cr_cut = line[used - 1] == '\r';
                if (cr_cut)
                    --used;
                if (!put_line(false))
                    return 1;
                if (cr_cut)
                    line[used++] = '\r';
                continue;
            }
            std::memcpy(line + used, p, run);
            used += run;
            p = stop;
            if (lf == nullptr)
                break;
            if (used == 0 || line[used - 1] != '\r')
                line[used++] = '\r';
            line[used++] = '\n';
            ++p;
            if (!put_line(true))
                return 1;
        }
    }
    ::close(in);
    if ((used > 0 || line_open) && !put_line(true))
        return 1;
    std::printf("%ld line(s) total\n", line_count);
    return 0;
}
