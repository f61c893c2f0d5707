// Writes that fail (cut back to the last whole line, a file-size limit) and
// an In File cut short while a run reads it. Every run is bounded in time,
// so a hang fails its test.
#include "fault_support.h"
#include "split_case.h"
#include "split_model.h"
#include "test_support.h"
#include "textfile/text_appender.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A file-size limit on this process for a scope; past it a write is short,
// then fails, as the tool's own writes do.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = saved_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    struct rlimit saved_;
    void (*old_handler_)(int);
};

// A failed or short store is cut back to the last line stored whole in
// the commit: the lines of the same store, and of the stores before, that
// went in whole stay; the CR LF put in to keep the file's last line apart
// is no line and goes; nothing more goes through that commit. The reason
// is the system's.
TEST(TextAppenderStore, AFailedStoreIsCutBackToTheLastWholeLine)
{
    struct FailCase {
        const char* name;
        std::string before;
        std::vector<std::string> stores;  // the last one fails
        rlim_t limit;
        std::string after;
        std::string elsewhere = "";  // appended by another writer after the open
    };
    const FailCase cases[] = {
        {"inside the third line of one store", "", {"one\r\ntwo\r\nthree\r\n"}, 12, "one\r\ntwo\r\n"},
        {"inside the first line", "old\r\n", {"apple\r\n"}, 8, "old\r\n"},
        {"in the CR LF that keeps the last line apart", "old", {"apple\r\n"}, 4, "old"},
        {"past the CR LF that keeps the last line apart: it is no line", "old", {"apple\r\n"}, 8, "old"},
        {"in the second store of a commit", "", {"one\r\n", "two\r\n"}, 8, "one\r\n"},
        {"in a store after one without a line end", "old\r\n", {"on", "e\r\ntw", "o\r\nthree\r\n"}, 16,
         "old\r\none\r\ntwo\r\n"},
        {"the marks cut on opening stay cut", "old\r\n\x1A\x1A", {"apple\r\n"}, 9, "old\r\n"},
        {"inside a line longer than a write", "old\r\n", {"a\r\n" + std::string(100000, 'b') + "\r\n"}, 70000,
         "old\r\na\r\n"},
        // Under the lock no run of the tool writes: the cut goes by the
        // commit's own count, to the size seen under the lock, even when a
        // program that takes no lock has appended in between.
        {"a program that takes no lock wrote meanwhile", "old\r\n", {"apple\r\n"}, 12, "old\r\n", "zz\r\n"},
    };
    for (const FailCase& c : cases) {
        ScopedTempDir dir;
        write_file(dir.file("a.txt"), c.before);
        TextAppender file;
        ASSERT_TRUE(file.open(dir.file("a.txt").c_str(), false)) << c.name;
        if (!c.elsewhere.empty()) {
            int fd = open(dir.file("a.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_EQ(static_cast<ssize_t>(c.elsewhere.size()), write(fd, c.elsewhere.data(), c.elsewhere.size()));
            close(fd);
        }
        {
            ScopedFileSizeLimit limit(c.limit);
            for (std::size_t i = 0; i + 1 < c.stores.size(); ++i)
                ASSERT_TRUE(file.store(c.stores[i].data(), c.stores[i].size())) << c.name;
            const std::string& last = c.stores.back();
            EXPECT_FALSE(file.store(last.data(), last.size())) << c.name;
        }
        EXPECT_EQ(Reason::System, file.error().reason) << c.name;
        EXPECT_EQ(EFBIG, file.error().code) << c.name << ": " << reason_text(file.error());
        EXPECT_FALSE(file.is_open()) << c.name;
        EXPECT_TRUE(same_bytes(c.after, read_file(dir.file("a.txt")))) << c.name;
        EXPECT_FALSE(file.store("more\r\n", 6)) << c.name << ": a store after the failure";
        file.close();
        EXPECT_TRUE(same_bytes(c.after, read_file(dir.file("a.txt")))) << c.name;
    }
}

// An In File cut short by another program while the run reads it: the run
// stops with a read failure, and the line it was reading when the file
// ended is not in any file of the set, also when a piece of it was already
// written. Lines go to a.txt and b.txt in turn. The run is held at its
// first commit of b.txt by a lock of the test's own, taken before the run
// starts: the cut is made once a.txt is in and before the lock is given
// back, so the run can have read no more than its first block, however
// fast it is and however slow the test.
TEST(InFile, CutShortWhileTheRunReadsItIsAReadFailure)
{
    const int count = 100000;
    const int long_at = count / 2;  // a line of 3 MiB, written in pieces
    const int short_at = count * 3 / 4;
    std::string dict;
    std::vector<std::size_t> starts;
    for (int i = 0; i < count; ++i) {
        starts.push_back(dict.size());
        dict += i == long_at ? tagged_line('c', 0, i, 3 << 20) : tagged_line(i % 2 == 0 ? 'a' : 'b', 0, i, 30);
        dict += "\r\n";
    }
    const std::vector<std::string> lines = model_lines(dict);
    struct CutCase {
        const char* name;
        int line;           // the line the cut falls in
        std::size_t inside; // bytes of it left
        Files extra;        // files besides the split of the lines before it
    };
    const CutCase cases[] = {
        {"inside the long line, past its first pieces", long_at, (1 << 20) + 4096 + 17, {{"c.txt", ""}}},
        {"inside a short line", short_at, 5, {}},
    };
    for (const CutCase& c : cases) {
        ScopedTempDir dir;
        write_file(dir.file(IN_NAME), dict);
        write_file(dir.file("b.txt"), "");
        const int holder = ::open(dir.file("b.txt").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_LE(0, holder) << c.name;
        ASSERT_EQ(0, ::flock(holder, LOCK_EX)) << c.name;
        ToolRun run;
        std::thread tool([&] {
            ToolOptions o;
            o.kill_after_us = HANG_US;
            run = run_tool({IN_NAME}, dir.path(), o);
        });
        for (int tries = 0; tries < 30000 && !fs::exists(dir.path() / "a.txt"); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fs::resize_file(dir.path() / IN_NAME, starts[static_cast<std::size_t>(c.line)] + c.inside);
        ::close(holder);
        tool.join();
        EXPECT_EQ(249, run.status) << c.name;
        EXPECT_TRUE(same_bytes(fatal("Can't Read In File [" + std::string(IN_NAME) + "]"), run.out)) << c.name;
        ModelFiles expected;
        for (int i = 0; i < c.line; ++i)
            model_append(expected, lines[static_cast<std::size_t>(i)]);
        for (const auto& [name, bytes] : c.extra)
            expected[name] = bytes;
        EXPECT_TRUE(same_files(expected, without_in_file(read_folder(dir.path())))) << c.name;
    }
}

}  // namespace
