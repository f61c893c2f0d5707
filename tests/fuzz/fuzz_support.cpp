#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

static int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Plain storage, so that it is still there for the exit handler.
static char scratch_path[4096];

static void remove_scratch()
{
    ::nftw(scratch_path, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

const std::string& scratch_folder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::snprintf(scratch_path, sizeof scratch_path, "%s/lexicut-fuzz-XXXXXX",
                      base != nullptr && *base != '\0' ? base : "/tmp");
        if (::mkdtemp(scratch_path) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(remove_scratch);
        return std::string(scratch_path);
    }();
    return folder;
}

std::string slurp(const std::string& path)
{
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

void spill(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror(path.c_str());
        std::abort();
    }
    ::close(fd);
}

ModelFiles folder_contents(const std::string& dir)
{
    ModelFiles files;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        std::abort();
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        std::string path = dir + "/" + name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            report_mismatch("kind of entry", "a regular file", path);
        files[name] = slurp(path);
    }
    ::closedir(d);
    return files;
}

void empty_folder(const std::string& dir)
{
    for (const auto& file : folder_contents(dir))
        ::unlink((dir + "/" + file.first).c_str());
}

static void show(const char* label, const std::string& bytes)
{
    std::fprintf(stderr, "%s (%zu bytes): \"", label, bytes.size());
    for (std::size_t i = 0; i < bytes.size() && i < 400; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02X", c);
    }
    std::fprintf(stderr, "\"%s\n", bytes.size() > 400 ? "..." : "");
}

void report_mismatch(const char* what, const std::string& expected, const std::string& actual)
{
    std::fprintf(stderr, "MISMATCH in %s\n", what);
    show("expected", expected);
    show("actual  ", actual);
    std::abort();
}
