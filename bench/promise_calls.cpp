// What the tool's promises cost at the least, apart from the split itself:
// promise_calls IN COMMITS
//
// Run in a folder that holds an ABC set. It makes, COMMITS times over, the
// calls of a commit that the bare split does not make, on the set's files
// in turn: open (create, append), the lock, the look at the file (type,
// mode, owner and size), the read of its last byte, and the close; not the
// write, which both make. Then it reads IN in blocks of 1 MiB, as the tool
// does, and looks in each for the Ctrl-Z that ends DOS text. It prints the
// milliseconds of each part, the reads left out:
//   commit_calls MS
//   end_of_text_look MS
// The sum, over the bare split's time on IN, is the least the promises add
// to it; what the tool adds beyond that is its own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int fail(const char* what, const char* name)
{
    std::fprintf(stderr, "promise_calls: %s %s: %s\n", what, name, std::strerror(errno));
    return 1;
}

bool look(int fd, long long* size)
{
#if defined(STATX_SIZE)
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE, &sx) == 0) {
        *size = static_cast<long long>(sx.stx_size);
        return true;
    }
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    *size = static_cast<long long>(st.st_size);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: promise_calls IN COMMITS (in a folder that holds an ABC set)\n");
        return 2;
    }
    const long commits = std::strtol(argv[2], nullptr, 10);
    std::vector<std::string> names;
    DIR* folder = ::opendir(".");
    if (folder == nullptr)
        return fail("open", ".");
    while (dirent* e = ::readdir(folder)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
            names.push_back(name);
    }
    ::closedir(folder);
    if (names.empty()) {
        std::fprintf(stderr, "promise_calls: no file of a set here\n");
        return 1;
    }

    const double calls_start = now_ms();
    for (long i = 0; i < commits; ++i) {
        const char* name = names[static_cast<size_t>(i) % names.size()].c_str();
        int fd = ::open(name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        if (fd < 0)
            return fail("open", name);
        long long size = 0;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !look(fd, &size))
            return fail("lock or look at", name);
        char last;
        if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1)
            return fail("read the last byte of", name);
        if (::close(fd) != 0)
            return fail("close", name);
    }
    const double calls_ms = now_ms() - calls_start;

    int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail("open", argv[1]);
    std::vector<char> block(1 << 20);
    double look_ms = 0;
    long marks = 0;
    for (;;) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("read", argv[1]);
        if (n == 0)
            break;
        const double start = now_ms();
        marks += std::memchr(block.data(), 0x1A, static_cast<size_t>(n)) != nullptr;
        look_ms += now_ms() - start;
    }
    ::close(in);
    std::printf("commit_calls %.3f\nend_of_text_look %.3f\nmarks %ld\n", calls_ms, look_ms, marks);
    return 0;
}
