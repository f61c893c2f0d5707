// Fuzz target: a whole run in a fresh folder. The input describes an ABC set
// that exists before the run (random contents, random trailing end marks)
// and the In File's bytes; the set afterwards and the printed count must be
// the model's (an In File of Unicode text refused, the set as it was). With
// the top bit of the first byte set, the In File is the
// first file of that set, split into itself.
//
// Input: [n] then n times [name][length][marks][length bytes], then the In
// File. n is the first byte's low seven bits modulo 6, name modulo 59, length
// modulo 64, marks modulo 3.
#include "fuzz_support.h"
#include "split/split_run.h"
#include "split_model.h"
#include "textfile/os_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    unsigned byte() { return at < size ? data[at++] : 0; }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, size - at);
        std::string s(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        return s;
    }
};

std::string set_member_name(unsigned index)
{
    index %= 59;
    if (index < 26)
        return std::string(1, static_cast<char>('a' + index)) + ".txt";
    if (index < 58) {
        char name[8];
        std::snprintf(name, sizeof name, "%02u.txt", index - 25);
        return name;
    }
    return "errors.txt";
}

// Standard output goes to a file of the scratch folder, so that each run's
// count can be read back.
void start_capture()
{
    static const int log = [] {
        std::fflush(stdout);
        int fd = ::open((scratch_folder() + "/stdout.log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::dup2(fd, 1) < 0)
            std::abort();
        os_prepare_process();
        return fd;
    }();
    (void)log;
    std::fflush(stdout);
    if (::ftruncate(1, 0) != 0 || ::lseek(1, 0, SEEK_SET) != 0)
        std::abort();
}

std::string captured()
{
    std::fflush(stdout);
    return slurp(scratch_folder() + "/stdout.log");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    unsigned first = in.byte();
    bool split_a_member = (first & 0x80) != 0;
    ModelFiles before;
    std::string first_member;
    for (unsigned n = (first & 0x7F) % 6; n > 0; --n) {
        std::string name = set_member_name(in.byte());
        std::size_t length = in.byte() % 64;
        std::size_t marks = in.byte() % 3;
        before[name] = in.bytes(length) + std::string(marks, '\x1A');
        if (first_member.empty())
            first_member = name;
    }
    std::string in_bytes = in.bytes(size);
    split_a_member = split_a_member && !first_member.empty();

    const std::string set = scratch_folder() + "/set";
    ::mkdir(set.c_str(), 0755);
    empty_folder(set);
    for (const auto& [name, bytes] : before)
        spill(set + "/" + name, bytes);
    std::string in_path = scratch_folder() + "/in.dic";
    if (split_a_member) {
        in_path = first_member;
        in_bytes = before[first_member];
    } else {
        spill(in_path, in_bytes);
    }

    start_capture();
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(set.c_str()) != 0)
        std::abort();
    ExitStatus status = split_dictionary(in_path.c_str());
    if (::chdir(cwd) != 0)
        std::abort();

    // Unicode text is refused, and the set stays as it was.
    const bool refused = !model_unicode(in_bytes).empty();
    const ExitStatus want_status = refused ? ExitStatus::InOpenFailed : ExitStatus::Ok;
    const std::string want_out = refused ? fatal("Can't Open In File [" + in_path + "]")
                                         : total(static_cast<long long>(model_lines(in_bytes).size()));
    if (status != want_status)
        report_mismatch("exit status", std::to_string(static_cast<int>(want_status)),
                        std::to_string(static_cast<int>(status)));
    std::string out = captured();
    if (out != want_out)
        report_mismatch("standard output", want_out, out);
    const ModelFiles expected = model_split(in_bytes, before);
    ModelFiles actual = folder_contents(set);
    for (const auto& [name, bytes] : expected) {
        auto it = actual.find(name);
        if (it == actual.end())
            report_mismatch(name.c_str(), bytes, "(no such file)");
        if (it->second != bytes)
            report_mismatch(name.c_str(), bytes, it->second);
    }
    if (actual.size() != expected.size())
        report_mismatch("number of files", std::to_string(expected.size()), std::to_string(actual.size()));
    return 0;
}
