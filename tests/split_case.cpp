#include "split_case.h"

void check(const SplitCase& c)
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
    EXPECT_EQ("", run.err) << c.name;
    Files after = c.after;
    after.emplace(IN_NAME, c.in);
    EXPECT_TRUE(same_files(after, read_folder(dir.path()))) << c.name;
}
