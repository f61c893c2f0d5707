// Fuzz target: random bytes read through TextReader in random chunks of 1 to
// 8192 bytes, from a regular file, from the same file appended to after it
// was opened, and from a pipe fed in random pieces by another thread, must
// give the bytes as they are up to the first 0x1A, nothing translated; a
// content that begins with a Unicode byte order mark is refused on opening,
// from the file and from the pipe alike, with the reason that names it.
//
// Input: two bytes that seed the chunk and piece sizes, then the content.
#include "fuzz_support.h"
#include "split_model.h"
#include "textfile/text_reader.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Half the sizes small, so that short reads and a mark at the end of a
// chunk are common; the rest up to 8192.
std::size_t next_size(std::minstd_rand& random)
{
    return random() % 2 == 0 ? 1 + random() % 16 : 1 + random() % 8192;
}

// Reads to the end; after_first runs once the first read has returned.
template <class AfterFirst>
std::string read_through(TextReader& file, std::minstd_rand& random, AfterFirst after_first)
{
    std::string text;
    std::vector<char> buf(8192);
    for (bool first = true;; first = false) {
        std::size_t chunk = next_size(random);
        long n = file.read(buf.data(), chunk);
        if (first)
            after_first();
        if (n < 0 || static_cast<std::size_t>(n) > chunk)
            report_mismatch("result of read", "0 ... chunk", std::to_string(n));
        if (n == 0)
            break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    if (file.read(buf.data(), buf.size()) != 0)
        report_mismatch("read after the end", "0", "more");
    return text;
}

std::string read_through(TextReader& file, std::minstd_rand& random)
{
    return read_through(file, random, [] {});
}

// Opens the file, and reports an open that refuses what it should not, or
// fails to refuse Unicode text; true when it opened.
bool opens(TextReader& file, const std::string& path, const std::string& unicode, const char* what)
{
    bool opened = file.open(path.c_str());
    std::string reason = opened ? "" : reason_text(file.error());
    if (unicode.empty() && !opened)
        report_mismatch(what, "success", reason);
    if (!unicode.empty() && (opened || reason.rfind(unicode + " text (byte order mark)", 0) != 0))
        report_mismatch(what, unicode + " text refused", opened ? "success" : reason);
    return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const bool prepared = [] {
        std::signal(SIGPIPE, SIG_IGN);  // a reader that stops at 0x1A leaves the writer alone
        return true;
    }();
    (void)prepared;
    const unsigned seed = data[0] | static_cast<unsigned>(data[1]) << 8;
    const std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string expected = content.substr(0, content.find('\x1A'));

    std::minstd_rand random(seed + 1);
    const std::string path = scratch_folder() + "/text.in";
    spill(path, content);
    const std::string unicode = model_unicode(content);
    TextReader file;
    if (!opens(file, path, unicode, "open of a regular file"))
        return 0;
    std::string text = read_through(file, random);
    file.close();
    if (text != expected)
        report_mismatch("text read from a regular file", expected, text);

    // Bytes appended once the reading has begun lie past the size seen on
    // opening, and are not read. An empty file has no size to stop at: it is
    // read as the files of /proc that show a size of 0.
    if (!content.empty()) {
        spill(path, content);
        if (!opens(file, path, unicode, "open of a regular file"))
            return 0;
        text = read_through(file, random, [&path] {
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 || ::write(fd, "zz\r\n", 4) != 4)
                report_mismatch("append to the file read", "success", "failure");
            ::close(fd);
        });
        file.close();
        if (text != expected)
            report_mismatch("text read from a file appended to meanwhile", expected, text);
    }

    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    std::minstd_rand pieces(seed + 2);
    std::thread writer([&content, &pieces, fds] {
        for (std::size_t at = 0; at < content.size();) {
            std::size_t n = std::min(next_size(pieces), content.size() - at);
            ssize_t written = ::write(fds[1], content.data() + at, n);
            if (written <= 0)
                break;
            at += static_cast<std::size_t>(written);
        }
        ::close(fds[1]);
    });
    std::string pipe_path = "/dev/fd/" + std::to_string(fds[0]);
    TextReader from_pipe;
    bool opened = opens(from_pipe, pipe_path, unicode, "open of a pipe");
    std::string piped = opened ? read_through(from_pipe, random) : std::string();
    from_pipe.close();
    ::close(fds[0]);
    writer.join();
    if (opened && piped != expected)
        report_mismatch("text read from a pipe", expected, piped);
    return 0;
}
