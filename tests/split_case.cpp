#include "split_case.h"

::testing::AssertionResult says_why(const std::string& out, const std::string& err)
{
    // A success, or the usage screen, says nothing on standard error.
    if (out.find("Fatal: ") == std::string::npos) {
        if (err.empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "standard error holds " << show_bytes(err);
    }
    // A failure says why in one line: "lexicut: NAME: REASON", NAME as in the
    // message's brackets; the memory failure has no name.
    std::string expected_start = "lexicut: ";
    std::size_t open = out.find('['), close = out.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open)
        expected_start += out.substr(open + 1, close - open - 1) + ": ";
    bool one_line = !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1;
    if (one_line && err.compare(0, expected_start.size(), expected_start) == 0 && err.size() > expected_start.size() + 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error " << show_bytes(err) << " is not one line "
                                         << show_bytes(expected_start) << "REASON";
}

ToolRun check(const SplitCase& c)
{
    ScopedTempDir dir;
    write_file(dir.file(IN_NAME), c.in);
    for (const auto& [name, bytes] : c.before)
        write_file(dir.file(name), bytes);
    if (c.prepare)
        c.prepare(dir.path());
    // "{DIR}" in an argument stands for the name of the case's folder.
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
        if (auto at = arg.find("{DIR}"); at != std::string::npos)
            arg.replace(at, 5, bytes_of(dir.path().filename()));
    ToolOptions options = c.options;
    if (options.kill_after_us < 0)
        options.kill_after_us = RUN_DEADLINE_US;
    ToolRun run = run_tool(args, dir.path(), options);
    EXPECT_FALSE(run.killed) << c.name << ": still running after " << options.kill_after_us / 1000000 << " s";
    EXPECT_EQ(0, run.signal) << c.name;
    EXPECT_FALSE(run.core_dumped) << c.name;
    EXPECT_EQ(c.status, run.status) << c.name;
    EXPECT_TRUE(same_bytes(c.out, run.out)) << c.name;
    EXPECT_TRUE(says_why(c.out, run.err)) << c.name;
    Files after = c.after;
    after.emplace(IN_NAME, c.in);
    EXPECT_TRUE(same_files(after, read_folder(dir.path()))) << c.name;
    return run;
}
