// A dictionary, the folders on its way and the folder of the set named in
// any script, and a path longer than Windows' old limit of 260 characters:
// the tool opens them whatever the system's code page, and its messages
// give the name back as it was typed (on a standard output that is no
// console: in the system's ANSI code page on Windows). The names are UTF-8
// here and reach the tool as such; on Windows in UTF-16.
#include "split_case.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct NameCase {
    const char* name;
    std::string folder;  // the dictionary's, from the test's folder
    std::string file;    // the dictionary's name
    std::string set;     // the folder of the set, from the test's folder
};

// Nested folders, each named in Cyrillic, until the path is long.
std::string long_folder()
{
    std::string folder;
    while (folder.size() < 600)  // 27 characters in 50 bytes each
        folder += (folder.empty() ? ""s : "/"s) + u8"очень-длинное-имя-папки-" + std::to_string(folder.size());
    return folder;
}

const std::vector<NameCase>& name_cases()
{
    static const std::vector<NameCase> cases = {
        {"Cyrillic", u8"Словари", u8"слова.dic", u8"Набор"},
        {"Greek", u8"Λεξικά", u8"λέξεις.dic", u8"Σύνολο"},
        {"mixed scripts", u8"Wörter 词典 Ёж", u8"ΑБC-ü.dic", u8"集合 Σ"},
        {"a path past 260 characters", long_folder(), u8"слова.dic", u8"Набор"},
    };
    return cases;
}

// The same table, once with an absolute path and once with a relative one
// (from the set's folder, through ".."), which the system must resolve.
TEST(FileNames, AnyScriptAndAnyLengthIsOpenedAndNamedAsTyped)
{
    for (const NameCase& c : name_cases()) {
        for (bool absolute : {true, false}) {
            ScopedTempDir dir;
            fs::path folder = dir.path() / path_of_utf8(c.folder);
            fs::path set = dir.path() / path_of_utf8(c.set);
            // Wine keeps names in the Linux locale's character set: under a
            // Windows-1251 one, a Greek name cannot be made at all. A name
            // the ANSI code page holds can be made everywhere.
            const std::string all = c.folder + c.file + c.set;
            const bool in_code_page = path_of(as_shown(all)) == path_of_utf8(all);
            std::error_code made;
            fs::create_directories(folder, made);
            if (!made)
                fs::create_directories(set, made);
            if (made && !in_code_page)
                continue;
            ASSERT_FALSE(made) << c.name << ": " << made.message();
            ASSERT_TRUE(put_bytes(folder / path_of_utf8(c.file), "apple\r\n\xC0\xE1\r\nzoo")) << c.name;
            std::string in = absolute ? utf8_of(folder / path_of_utf8(c.file)) : "../" + c.folder + "/" + c.file;
            std::string where = std::string(c.name) + (absolute ? ", absolute" : ", relative");

            ToolOptions options;
            options.args_in_utf8 = true;
            options.kill_after_us = RUN_DEADLINE_US;
            ToolRun run = run_tool({in}, set, options);
            EXPECT_EQ(0, run.status) << where << ": " << run.err;
            EXPECT_TRUE(same_bytes(total(3), run.out)) << where;
            EXPECT_EQ("", run.err) << where;
            EXPECT_TRUE(same_files({{"a.txt", "apple\r\n"}, {"01.txt", "\xC0\xE1\r\n"}, {"z.txt", "zoo"}},
                                   read_folder(set)))
                << where;

            // A name that is not there is told as typed, with the system's
            // reason: the file not found, its folder found.
            std::string missing_in = in.substr(0, in.size() - c.file.size()) + u8"нет-" + c.file;
            run = run_tool({missing_in}, set, options);
            EXPECT_EQ(254, run.status) << where;
            EXPECT_TRUE(same_bytes(fatal("Can't Open In File [" + as_shown(missing_in) + "]"), run.out)) << where;
            EXPECT_TRUE(same_bytes("lexicut: " + as_shown(missing_in) + ": " + system_reason(SystemFailure::NotFound) + "\n",
                                   run.err))
                << where;
        }
    }
}

}  // namespace
