/*
 * Gives fuzz targets a scratch folder, whole-file helpers and a mismatch report that ends the
 * process. The folder is made on first use and removed by an exit handler; abort() runs no such
 * handler, so after a mismatch the folder and its files stay on disk.
 */
#include "fuzz_support.h"

#include "file_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

static int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Plain storage, so that it is still there for the exit handler.
static char scratch_path[4096];

// FTW_DEPTH visits the entries before their folder, since remove() deletes only empty folders;
// FTW_PHYS keeps the walk from following links.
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
        // Registered after mkdtemp() has filled in the name in place, so the handler gets the real
        // path.
        std::atexit(remove_scratch);
        return std::string(scratch_path);
    }();
    return folder;
}

std::string slurp(const std::string& path)
{
    return file_bytes(path);
}

void spill(const std::string& path, const std::string& bytes)
{
    if (!put_bytes(path, bytes)) {
        std::perror(path.c_str());
        std::abort();
    }
}

ModelFiles folder_contents(const std::string& dir)
{
    std::vector<std::filesystem::path> others;
    ModelFiles files;
    for (auto& [name, bytes] : regular_files(dir, &others))
        files[name.string()] = std::move(bytes);
    // Stops at a link or subfolder, so a returned map names every entry; empty_folder() therefore
    // unlinks only regular files.
    if (!others.empty())
        report_mismatch("kind of entry", "a regular file", others.front().string());
    return files;
}

void empty_folder(const std::string& dir)
{
    for (const auto& file : folder_contents(dir))
        ::unlink((dir + "/" + file.first).c_str());
}

void report_mismatch(const char* what, const std::string& expected, const std::string& actual)
{
    std::fprintf(stderr, "MISMATCH in %s\n", what);
    std::fprintf(stderr, "expected (%zu bytes): %s\n", expected.size(), show_bytes(expected, 400).c_str());
    std::fprintf(stderr, "actual   (%zu bytes): %s\n", actual.size(), show_bytes(actual, 400).c_str());
    std::abort();
}
