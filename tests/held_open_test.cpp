// Another program's open of a file that keeps others from writing it (an
// editor, a spreadsheet: Windows' share modes) is waited for as another
// program's lock is: given back within the wait, the run goes on and
// completes; held past it, the run fails as for a lock held too long, with
// the status of the file concerned and its reason, and writes nothing.
#include "split_case.h"
#include "test_support.h"

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct HeldCase {
    const char* name;
    const char* held;  // the file another program holds open
    bool share_reads;  // it lets others read it, only keeping writers out
    int hold_ms;       // -1: until the run has ended
    std::string in;
    int status;
    std::string out;
    std::string err;
    Files after;       // the set afterwards
};

void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldOpen : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldOpen, IsWaitedForAsALock)
{
    SKIP_WITHOUT(Fixture::HeldOpen);
    const HeldCase& c = GetParam();
    ScopedTempDir dir;
    write_file(dir.file(IN_NAME), c.in);
    write_file(dir.file("a.txt"), "old\r\n");
    ToolRun run;
    {
        HeldFile holder(dir.file(c.held), c.share_reads, c.hold_ms);
        ToolOptions options;
        options.kill_after_us = RUN_DEADLINE_US;
        run = run_tool({IN_NAME}, dir.path(), options);
    }
    EXPECT_EQ(c.status, run.status) << run.err;
    EXPECT_TRUE(same_bytes(c.out, run.out));
    EXPECT_TRUE(same_bytes(c.err, run.err));
    Files after = c.after;
    after.emplace(IN_NAME, c.in);
    if (after.count(c.held) == 0)
        after.emplace(c.held, "");  // the holder made it
    EXPECT_TRUE(same_files(after, read_folder(dir.path())));
}

const std::string LOCKED = ": locked by another program\n";

INSTANTIATE_TEST_SUITE_P(
    Files, HeldOpen,
    ::testing::Values(
        HeldCase{"a file of the set let go of in time", "a.txt", true, 2000, "apple\r\n7up\r\n", 0, total(2), "",
                 {{"a.txt", "old\r\napple\r\n"}, {"errors.txt", "7up\r\n"}}},
        HeldCase{"a file of the set held past the wait", "a.txt", true, -1, "7up\r\napple\r\n", 251,
                 fatal("Can't Open Out File [a.txt]"), "lexicut: a.txt" + LOCKED,
                 {{"a.txt", "old\r\n"}, {"errors.txt", "7up\r\n"}}},
        HeldCase{"errors.txt held past the wait", "errors.txt", true, -1, "7up\r\napple\r\n", 253,
                 fatal("Can't Open Err File [errors.txt]"), "lexicut: errors.txt" + LOCKED, {{"a.txt", "old\r\n"}}},
        HeldCase{"the In File let go of in time", IN_NAME, false, 2000, "apple\r\n", 0, total(1), "",
                 {{"a.txt", "old\r\napple\r\n"}}},
        HeldCase{"the In File held past the wait", IN_NAME, false, -1, "apple\r\n", 254,
                 fatal("Can't Open In File [dict.dic]"), "lexicut: dict.dic" + LOCKED, {{"a.txt", "old\r\n"}}}),
    [](const ::testing::TestParamInfo<HeldCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p != '\0'; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
