// The least a split can do on this file system, the floor beneath the
// benchmark's yardsticks: least_split PREFIX
//
// The split is done beforehand: PREFIX.split holds the bytes of every file
// of the set one after another, PREFIX.index names them in that order, a
// line "NAME BYTES" each. What is left is what no split can leave out: the
// input mapped once, its pages all in place at once (MAP_POPULATE: a fault
// for each page would cost more than the writes), then per file one open
// (create, append), one write of all its bytes straight from the mapping,
// and one close.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const char* what, const std::string& name)
{
    std::fprintf(stderr, "least_split: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
    return 1;
}

// Writes all of data[0, size) to fd; a write may store less than asked.
bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: least_split PREFIX (reads PREFIX.split and PREFIX.index)\n");
        return 2;
    }
    const std::string prefix = argv[1];
    FILE* index = std::fopen((prefix + ".index").c_str(), "r");
    if (index == nullptr)
        return fail("cannot open", prefix + ".index");
    int in = ::open((prefix + ".split").c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail("cannot open", prefix + ".split");
    struct stat st;
    if (::fstat(in, &st) != 0)
        return fail("cannot stat", prefix + ".split");
    const size_t total = static_cast<size_t>(st.st_size);
    const char* all = nullptr;
    if (total > 0) {
        void* map = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
        if (map == MAP_FAILED)
            return fail("cannot map", prefix + ".split");
        all = static_cast<const char*>(map);
    }
    size_t at = 0;
    char name[64];
    unsigned long long bytes;
    while (std::fscanf(index, "%63s %llu", name, &bytes) == 2) {
        if (bytes > total - at) {
            std::fprintf(stderr, "least_split: %s.index says more than %s.split holds\n", prefix.c_str(), prefix.c_str());
            return 1;
        }
        int out = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (out < 0)
            return fail("cannot open", name);
        if (!write_all(out, all + at, static_cast<size_t>(bytes)))
            return fail("cannot write", name);
        if (::close(out) != 0)
            return fail("cannot close", name);
        at += static_cast<size_t>(bytes);
    }
    return 0;
}
