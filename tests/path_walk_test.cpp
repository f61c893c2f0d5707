// The link walk over a tree in memory (fake_walk_calls.cpp): the judgement
// of every link and of the file at the end, the lengths the kernel takes,
// and the races the walk must lose safely, as any user and without root.
// tests/shared_links_test.cpp holds the same rules against the kernel.
#include "textfile/path_walk.h"

#include "fake_walk_calls.h"
#include "textfile/walk_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uid_t RUNNER = 4201, STRANGER = 4202, FOLDER_OWNER = 4203;

// The scene: /base (755, root's) holds shared and shared2 (1777, of a third
// user), plain (755, root's) and priv (700, the runner's), which holds
// victim (600, the runner's). The walk starts in /base/shared.
void make_scene(uid_t runner)
{
    fake_walk::reset();
    fake_walk::set_user(runner);
    fake_walk::make_folder("/base", 0755, 0);
    fake_walk::make_folder("/base/shared", 01777, FOLDER_OWNER);
    fake_walk::make_folder("/base/shared2", 01777, FOLDER_OWNER);
    fake_walk::make_folder("/base/plain", 0755, 0);
    fake_walk::make_folder("/base/priv", 0700, runner);
    fake_walk::make_file("/base/priv/victim", 0600, runner);
    fake_walk::set_current("/base/shared");
}

enum class Who { Runner, Stranger, FolderOwner };

uid_t uid_of(Who who, uid_t runner)
{
    return who == Who::Runner ? runner : who == Who::Stranger ? STRANGER : FOLDER_OWNER;
}

struct Link {
    std::string name;  // from /base
    std::string text;
    Who owner;
};

// n links from shared/a.txt, all the runner's, the last at the victim.
std::vector<Link> own_chain(int n)
{
    std::vector<Link> links;
    std::string name = "shared/a.txt";
    for (int i = 1; i < n; ++i) {
        std::string next = "l" + std::to_string(i);
        links.push_back({name, next, Who::Runner});
        name = "shared/" + next;
    }
    links.push_back({name, "../priv/victim", Who::Runner});
    return links;
}

// "./" as many times as it takes to make prefix + padding + tail size bytes.
std::string padded(const std::string& prefix, const std::string& tail, std::size_t size)
{
    std::string text = prefix;
    while (text.size() + tail.size() + 2 <= size)
        text += "./";
    if (text.size() + tail.size() < size)
        text += "/";
    return text + tail;
}

struct Outcome {
    std::string opened;                         // the path of what the walk opened
    OpenRefusal refusal = OpenRefusal::None;
    int error = 0;
};

Outcome opened(const std::string& path)
{
    return {path, OpenRefusal::None, 0};
}
Outcome refused(OpenRefusal why)
{
    return {"", why, 0};
}
Outcome fails(int code)
{
    return {"", OpenRefusal::None, code};
}

struct WalkCase {
    std::string label;
    std::vector<Link> links;
    Outcome outcome;
    std::string name = "a.txt";       // walked from /base/shared
    std::function<void(uid_t)> more = nullptr;  // more of the scene
    WalkFor purpose = WalkFor::Append;
    std::string untouched = "";       // must not exist after the walk
};

Outcome walk(const std::string& name, WalkFor purpose, int first_error = 0)
{
    OpenRefusal refusal = OpenRefusal::ReadOnly;  // the walk must say None
    int error = -1;
    FileHandle file = walk_open(name.c_str(), purpose, first_error, &refusal, &error);
    Outcome got{fake_walk::path_of_descriptor(file.get()), refusal, file ? 0 : error};
    return got;
}

const char* refusal_name(OpenRefusal why)
{
    switch (why) {
    case OpenRefusal::None:
        return "none";
    case OpenRefusal::SharedFolderLink:
        return "a stranger's link";
    case OpenRefusal::SharedFolderFile:
        return "a stranger's file";
    case OpenRefusal::ReadOnly:
        return "read-only";
    case OpenRefusal::Locked:
        return "locked";
    case OpenRefusal::Interrupted:
        return "interrupted";
    }
    return "?";
}

::testing::AssertionResult same_outcome(const Outcome& expected, const Outcome& actual)
{
    if (expected.opened == actual.opened && expected.refusal == actual.refusal && expected.error == actual.error)
        return ::testing::AssertionSuccess();
    auto show = [](const Outcome& o) {
        return "opened \"" + o.opened.substr(0, 60) + "\", refusal " + refusal_name(o.refusal) + ", error " +
               std::to_string(o.error) + " (" + std::strerror(o.error) + ")";
    };
    return ::testing::AssertionFailure() << "expected " << show(expected) << "\n  actual " << show(actual);
}

void run_cases(const std::vector<WalkCase>& cases, const std::vector<uid_t>& runners)
{
    for (uid_t runner : runners) {
        for (const WalkCase& c : cases) {
            const std::string label = c.label + (runner == 0 ? ", as root" : ", as another user");
            make_scene(runner);
            if (c.more)
                c.more(runner);
            for (const Link& link : c.links)
                fake_walk::make_link("/base/" + link.name, link.text, uid_of(link.owner, runner));
            EXPECT_TRUE(same_outcome(c.outcome, walk(c.name, c.purpose))) << label;
            EXPECT_EQ(0, fake_walk::open_descriptors()) << label << ": a descriptor left open";
            if (!c.untouched.empty()) {
                EXPECT_FALSE(fake_walk::exists(c.untouched)) << label << ": " << c.untouched << " was made";
            }
            for (const Link& link : c.links)
                EXPECT_TRUE(fake_walk::exists("/base/" + link.name)) << label << ": " << link.name;
        }
    }
}

// Every link on the way is judged in its own folder, wherever the name or a
// link's text leads: the name, a folder of a link's text, an absolute text,
// after "..".
TEST(PathWalk, EveryLinkOnTheWayIsJudgedInItsOwnFolder)
{
    const OpenRefusal LINK = OpenRefusal::SharedFolderLink;
    const std::vector<WalkCase> cases = {
        {"own link to a stranger's link to a private file",
         {{"shared/a.txt", "x", Who::Runner}, {"shared/x", "../priv/victim", Who::Stranger}}, refused(LINK)},
        {"own link through a stranger's link to a folder",
         {{"shared/a.txt", "sub/made", Who::Runner}, {"shared/sub", "../priv", Who::Stranger}}, refused(LINK), "a.txt",
         nullptr, WalkFor::Append, "/base/priv/made"},
        {"the same by absolute texts",
         {{"shared/a.txt", "/base/shared/sub/made", Who::Runner}, {"shared/sub", "/base/priv", Who::Stranger}},
         refused(LINK)},
        {"own link into another shared folder, to a stranger's link there",
         {{"shared/a.txt", "../shared2/y", Who::Runner}, {"shared2/y", "../priv/victim", Who::Stranger}},
         refused(LINK)},
        {"a stranger's link at the end of a chain of own links",
         {{"shared/a.txt", "l1", Who::Runner}, {"shared/l1", "l2", Who::Runner}, {"shared/l2", "../priv/victim",
                                                                                  Who::Stranger}},
         refused(LINK)},
        {"a stranger's dangling link on the way creates nothing",
         {{"shared/a.txt", "x", Who::Runner}, {"shared/x", "../priv/new.txt", Who::Stranger}}, refused(LINK), "a.txt",
         nullptr, WalkFor::Append, "/base/priv/new.txt"},
        {"a stranger's link after '..'",
         {{"shared/a.txt", "../plain/../shared2/y", Who::Runner}, {"shared2/y", "../priv/victim", Who::Stranger}},
         refused(LINK)},
        {"a stranger's link itself", {{"shared/a.txt", "../priv/victim", Who::Stranger}}, refused(LINK)},
        {"a chain of own links", own_chain(3), opened("/base/priv/victim")},
        {"own link through an own link to a folder",
         {{"shared/a.txt", "sub/made", Who::Runner}, {"shared/sub", "../priv", Who::Runner}},
         opened("/base/priv/made")},
        {"the folder owner's link on the way",
         {{"shared/a.txt", "x", Who::Runner}, {"shared/x", "../priv/victim", Who::FolderOwner}},
         opened("/base/priv/victim")},
        {"a stranger's link on the way in a plain folder",
         {{"shared/a.txt", "../plain/x", Who::Runner}, {"plain/x", "../priv/victim", Who::Stranger}},
         opened("/base/priv/victim")},
        {"a stranger's link in a sticky folder that only its group may write to",
         {{"shared/a.txt", "../g/x", Who::Runner}, {"g/x", "../priv/victim", Who::Stranger}},
         opened("/base/priv/victim"), "a.txt", [](uid_t) { fake_walk::make_folder("/base/g", 01775, FOLDER_OWNER); }},
        {"a stranger's link in a folder that everyone may write to but is not sticky",
         {{"shared/a.txt", "../w/x", Who::Runner}, {"w/x", "../priv/victim", Who::Stranger}},
         opened("/base/priv/victim"), "a.txt", [](uid_t) { fake_walk::make_folder("/base/w", 0777, FOLDER_OWNER); }},
        {"own dangling chain: its end is created",
         {{"shared/a.txt", "x", Who::Runner}, {"shared/x", "../priv/new.txt", Who::Runner}},
         opened("/base/priv/new.txt")},
        {"'..' after a followed folder link climbs from where the link led",
         {{"shared/a.txt", "d/../priv/victim", Who::Runner}, {"shared/d", "../plain", Who::Runner}},
         opened("/base/priv/victim")},
        {"an own link by an absolute text", {{"shared/a.txt", "/base/priv/victim", Who::Runner}},
         opened("/base/priv/victim")},
        {"a link's text that ends in a slash names a folder",
         {{"shared/a.txt", "../priv/", Who::Runner}}, fails(EISDIR)},
        {"a link of an empty text names nothing", {{"shared/e", "", Who::Runner}}, fails(ENOENT), "e/a.txt", nullptr,
         WalkFor::Append, "/base/shared/a.txt"},
        // As many links as the system follows in one name, and one more.
        {"40 links", own_chain(40), opened("/base/priv/victim")},
        {"41 links", own_chain(41), fails(ELOOP)},
        {"a loop of own links", {{"shared/a.txt", "b", Who::Runner}, {"shared/b", "a.txt", Who::Runner}},
         fails(ELOOP)},
        // A name with folders in it is walked from its start.
        {"a stranger's link as a folder of the name", {{"shared/sub", "../priv", Who::Stranger}}, refused(LINK),
         "sub/a.txt", nullptr, WalkFor::Append, "/base/priv/a.txt"},
        {"the same from the root", {{"shared/sub", "../priv", Who::Stranger}}, refused(LINK),
         "/base/shared/sub/a.txt"},
        {"an own link as a folder of the name", {{"shared/own", "../priv", Who::Runner}},
         opened("/base/priv/a.txt"), "own/a.txt"},
        {"'..' and '.' and doubled slashes", {}, opened("/base/priv/victim"), "..//plain/./../priv/victim"},
        {"a file as a folder", {}, fails(ENOTDIR), "../priv/victim/a.txt"},
        {"a name that ends in a slash", {}, fails(EISDIR), "../priv/"},
        {"a folder that is not there", {}, fails(ENOENT), "../priv/none/a.txt"},
        {"an empty name", {}, fails(ENOENT), ""},
        {"a component longer than NAME_MAX", {}, fails(ENAMETOOLONG), std::string(NAME_MAX + 1, 'x')},
        {"a component of NAME_MAX bytes", {}, opened("/base/shared/" + std::string(NAME_MAX, 'x')),
         std::string(NAME_MAX, 'x')},
        {"the root folder", {}, fails(EISDIR), "/"},
        {"the root folder by a link", {{"shared/r", "//", Who::Runner}}, fails(EISDIR), "r"},
    };
    run_cases(cases, {0, RUNNER});
    // The open's own reason where the entry it could not make is not there
    // to look at.
    run_cases({{"a new file in a folder the user may not write to", {}, fails(EACCES), "../plain/a.txt", nullptr,
                WalkFor::Append, "/base/plain/a.txt"},
               {"the same at the end of an own link", {{"shared/a.txt", "../plain/new.txt", Who::Runner}},
                fails(EACCES), "a.txt", nullptr, WalkFor::Append, "/base/plain/new.txt"}},
              {RUNNER});
}

// The lengths the kernel takes: a name shorter than PATH_MAX, each link's
// text shorter than PATH_MAX, and the whole walk as long as those make it.
// A text of PATH_MAX bytes, which only the fake can make, is refused.
TEST(PathWalk, TakesTheLengthsTheKernelTakes)
{
    const std::string victim = "/base/priv/victim";
    // From /base/shared: "../priv/" padded to size bytes, then "victim".
    auto name_of = [](std::size_t size) { return padded("../priv/", "victim", size); };
    auto one_link = [](std::size_t size) {
        return std::vector<Link>{{"shared/a.txt", padded("../priv/", "victim", size), Who::Runner}};
    };
    // n links, each text but the last PATH_MAX - 1 bytes: n1 leads through
    // n2 and then back down its whole length of "./", n2 through n3, and
    // so on; the last leads to the folder it is in. The walk holds all the
    // texts at once.
    auto nested = [](int n) {
        std::vector<Link> links;
        for (int i = 1; i < n; ++i)
            links.push_back({"shared/n" + std::to_string(i), padded("n" + std::to_string(i + 1) + "/", "", PATH_MAX - 1),
                             Who::Runner});
        links.push_back({"shared/n" + std::to_string(n), ".", Who::Runner});
        return links;
    };
    // After a text of PATH_MAX - 1 bytes, the rest of the name, which
    // makes the walk longer than PATH_MAX.
    const std::vector<Link> long_text = {{"shared/l", padded("../", "plain", 3996), Who::Runner}};
    const std::string long_rest = padded("l/", "../priv/victim", 2 + 100 * 2 + 14);
    ASSERT_EQ(3996u, long_text[0].text.size());
    ASSERT_EQ(PATH_MAX - 1, padded("n2/", "", PATH_MAX - 1).size());
    ASSERT_EQ(PATH_MAX - 1, padded("n10/", "", PATH_MAX - 1).size());

    const std::vector<WalkCase> cases = {
        {"a name of PATH_MAX - 1 bytes", {}, opened(victim), name_of(PATH_MAX - 1)},
        {"a name of PATH_MAX bytes", {}, fails(ENAMETOOLONG), name_of(PATH_MAX)},
        {"a link's text of PATH_MAX - 1 bytes", one_link(PATH_MAX - 1), opened(victim)},
        {"a link's text of PATH_MAX bytes", one_link(PATH_MAX), fails(ENAMETOOLONG)},
        {"a text of 3,996 bytes, then 100 more components of the name", long_text, opened(victim), long_rest},
        {"40 links, 39 texts of PATH_MAX - 1 bytes each on the way of the one before", nested(40), opened(victim),
         "n1/../priv/victim"},
        {"41 of them", nested(41), fails(ELOOP), "n1/../priv/victim"},
    };
    run_cases(cases, {RUNNER});
}

// The shared-folder rule for the file at the end, of every kind: in a
// sticky folder that others or its group may write to, a file neither of
// the user's nor of the folder's owner is refused, whether the kernel
// opened it (protected_regular 0) or refused it first (1 or 2).
TEST(PathWalk, AStrangersFileInASharedFolderIsRefusedWhateverTheSetting)
{
    const OpenRefusal FILE = OpenRefusal::SharedFolderFile;
    auto put = [](const std::string& path, mode_t mode, Who who, bool fifo = false) {
        return [=](uid_t runner) { fake_walk::make_file(path, mode, uid_of(who, runner), fifo); };
    };
    auto group_shared = [](uid_t runner) {
        fake_walk::make_folder("/base/g", 01770, FOLDER_OWNER);
        fake_walk::make_file("/base/g/a.txt", 0666, STRANGER);
        (void)runner;
    };
    const std::vector<WalkCase> cases = {
        {"a stranger's file", {}, refused(FILE), "a.txt", put("/base/shared/a.txt", 0666, Who::Stranger)},
        {"a stranger's file without write bits", {}, refused(FILE), "a.txt",
         put("/base/shared/a.txt", 0444, Who::Stranger)},
        {"a stranger's FIFO", {}, refused(FILE), "a.txt", put("/base/shared/a.txt", 0666, Who::Stranger, true)},
        {"a stranger's file in a folder that only its group may write to", {}, refused(FILE), "../g/a.txt",
         group_shared},
        {"a stranger's file reached by an own link from a plain folder", {}, refused(FILE), "../plain/own",
         [](uid_t runner) {
             fake_walk::make_file("/base/shared/a.txt", 0666, STRANGER);
             fake_walk::make_link("/base/plain/own", "../shared/a.txt", runner);
         }},
        {"the folder owner's file", {}, opened("/base/shared/a.txt"), "a.txt",
         put("/base/shared/a.txt", 0666, Who::FolderOwner)},
        {"the user's own file", {}, opened("/base/shared/a.txt"), "a.txt", put("/base/shared/a.txt", 0666, Who::Runner)},
        {"a new file", {}, opened("/base/shared/a.txt")},
        {"a stranger's file in a folder that is not sticky", {}, opened("/base/w/a.txt"), "../w/a.txt",
         [](uid_t) {
             fake_walk::make_folder("/base/w", 0777, FOLDER_OWNER);
             fake_walk::make_file("/base/w/a.txt", 0666, STRANGER);
         }},
        {"a stranger's file reached by an own link in a shared folder", {}, opened("/base/plain/theirs"), "a.txt",
         [](uid_t runner) {
             fake_walk::make_file("/base/plain/theirs", 0666, STRANGER);
             fake_walk::make_link("/base/shared/a.txt", "../plain/theirs", runner);
         }},
        {"read as the In File, a stranger's file is no one's secret", {}, opened("/base/shared/a.txt"), "a.txt",
         put("/base/shared/a.txt", 0666, Who::Stranger), WalkFor::Read},
    };
    // Refused to a user who is not root, said as the tool says it to root
    // (which opens it, and the appender refuses it after).
    run_cases({{"the user's own file without write bits", {}, refused(OpenRefusal::ReadOnly), "a.txt",
                put("/base/shared/a.txt", 0444, Who::Runner)}},
              {RUNNER});
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE("protected_regular " + std::to_string(level));
        std::vector<WalkCase> at_level = cases;
        for (WalkCase& c : at_level) {
            auto more = c.more;
            c.more = [more, level](uid_t runner) {
                fake_walk::set_protected_regular(level);
                if (more)
                    more(runner);
            };
        }
        run_cases(at_level, {0, RUNNER});
    }
}

// The In File's name meets the same rule for links; a link of procfs, as
// /dev/stdin is one to /proc/self/fd/0, leads to its file whatever its
// text.
TEST(PathWalk, TheInFileMeetsTheSameLinkRule)
{
    auto procfs = [](uid_t runner) {
        fake_walk::make_folder("/dev", 0755, 0);
        fake_walk::make_link("/dev/stdin", "/proc/self/fd/0", 0);
        fake_walk::make_proc_folder("/proc");
        fake_walk::make_proc_folder("/proc/42");
        fake_walk::make_proc_folder("/proc/42/fd");
        fake_walk::make_proc_link("/proc/self", "/proc/42");
        fake_walk::make_proc_link("/proc/42/fd/0", "/base/priv/victim");
        (void)runner;
    };
    const std::vector<WalkCase> cases = {
        {"a stranger's link to a private file", {{"shared/words.dic", "../priv/victim", Who::Stranger}},
         refused(OpenRefusal::SharedFolderLink), "words.dic", nullptr, WalkFor::Read},
        {"an own link to it", {{"shared/words.dic", "../priv/victim", Who::Runner}}, opened("/base/priv/victim"),
         "words.dic", nullptr, WalkFor::Read},
        {"a name that is not there", {}, fails(ENOENT), "words.dic", nullptr, WalkFor::Read, "/base/shared/words.dic"},
        {"/dev/stdin", {}, opened("/base/priv/victim"), "/dev/stdin", procfs, WalkFor::Read},
        {"/dev/stdin for appending", {}, opened("/base/priv/victim"), "/dev/stdin", procfs},
    };
    run_cases(cases, {0, RUNNER});
}

// What is judged is what is opened: a name whose entry another program
// swaps between the walk's calls gives the rule's reason, or the file of
// the user's own, never a stranger's file.
TEST(PathWalk, AnEntrySwappedBetweenTheCallsIsJudgedAsItIsFound)
{
    struct SwapCase {
        const char* label;
        int level;         // protected_regular
        int before_call;   // the swap comes before this call of the walk
        Who file_owner;    // of the file put in the link's place
        Outcome outcome;
    };
    const std::vector<SwapCase> cases = {
        // The open met the link (ELOOP); the look finds a stranger's file,
        // which the open again then gets, or is refused (EACCES).
        {"a stranger's file after the open", 0, 2, Who::Stranger, refused(OpenRefusal::SharedFolderFile)},
        {"the same, the kernel refusing it", 1, 2, Who::Stranger, refused(OpenRefusal::SharedFolderFile)},
        {"an own file after the open", 1, 2, Who::Runner, opened("/base/shared/a.txt")},
        // The look found the link, which is judged: a stranger's.
        {"a stranger's file after the look", 0, 4, Who::Stranger, refused(OpenRefusal::SharedFolderLink)},
    };
    for (const SwapCase& c : cases) {
        make_scene(RUNNER);
        fake_walk::set_protected_regular(c.level);
        fake_walk::make_link("/base/shared/a.txt", "../priv/victim", STRANGER);
        fake_walk::before_call(c.before_call, [&c] {
            fake_walk::remove("/base/shared/a.txt");
            fake_walk::make_file("/base/shared/a.txt", 0666, uid_of(c.file_owner, RUNNER));
        });
        {
            Outcome got = walk("a.txt", WalkFor::Append);
            EXPECT_TRUE(same_outcome(c.outcome, got)) << c.label;
        }
        EXPECT_EQ(0, fake_walk::open_descriptors()) << c.label;
    }
}

// The last of as many links as the walk follows, swapped for a file of the
// user's at any one of the walk's calls: the walk opens the link's end or
// the file, and a link it met but did not follow is not counted twice.
TEST(PathWalk, TheLastLinkSwappedAtAnyCallIsOpenedOrFollowed)
{
    auto scene = [] {
        make_scene(RUNNER);
        for (const Link& link : own_chain(40))
            fake_walk::make_link("/base/" + link.name, link.text, RUNNER);
    };
    scene();
    ASSERT_TRUE(same_outcome(opened("/base/priv/victim"), walk("a.txt", WalkFor::Append)));
    const int calls = fake_walk::calls();
    for (int call = 1; call <= calls; ++call) {
        scene();
        fake_walk::before_call(call, [] {
            fake_walk::remove("/base/shared/l39");
            fake_walk::make_file("/base/shared/l39", 0644, RUNNER);
        });
        const Outcome got = walk("a.txt", WalkFor::Append);
        EXPECT_TRUE(same_outcome(opened("/base/priv/victim"), got) ||
                    same_outcome(opened("/base/shared/l39"), got))
            << "swapped before call " << call << ": " << same_outcome(opened("/base/priv/victim"), got).message();
        EXPECT_EQ(0, fake_walk::open_descriptors()) << call;
    }
}

// An interruption of an open: a file of the set is opened all the same; the
// In File's open, which may wait for a FIFO's writer, gives it back, so that
// the run can look at the interruption.
TEST(PathWalk, AnInterruptedOpenIsRetriedOnlyForAFileOfTheSet)
{
    make_scene(RUNNER);
    fake_walk::interrupt_opens(3);
    EXPECT_TRUE(same_outcome(opened("/base/shared/a.txt"), walk("a.txt", WalkFor::Append)));

    make_scene(RUNNER);
    fake_walk::make_file("/base/shared/words.dic", 0644, RUNNER);
    fake_walk::interrupt_opens(1);
    EXPECT_TRUE(same_outcome(fails(EINTR), walk("words.dic", WalkFor::Read)));
    EXPECT_EQ(1, fake_walk::openat_calls());
    EXPECT_TRUE(same_outcome(opened("/base/shared/words.dic"), walk("words.dic", WalkFor::Read)));

    // The same where a link of procfs leads to the file (its name's open
    // tried already by the caller, which met the link).
    for (WalkFor purpose : {WalkFor::Read, WalkFor::Append}) {
        make_scene(RUNNER);
        fake_walk::make_proc_folder("/proc");
        fake_walk::make_proc_link("/proc/in", "/base/priv/victim");
        fake_walk::interrupt_opens(1);
        EXPECT_TRUE(same_outcome(purpose == WalkFor::Read ? fails(EINTR) : opened("/base/priv/victim"),
                                 walk("/proc/in", purpose, ELOOP)));
        EXPECT_EQ(0, fake_walk::open_descriptors());
    }
}

// The open of the name that the caller has tried already (which met a link,
// or was refused) is not made again; the walk ends as it would have.
TEST(PathWalk, AnOpenAlreadyTriedIsNotMadeAgain)
{
    struct TriedCase {
        const char* label;
        int first_error;
        std::function<void()> scene;
        Outcome outcome;
    };
    const std::vector<TriedCase> cases = {
        {"an own link", ELOOP, [] { fake_walk::make_link("/base/shared/a.txt", "../priv/victim", RUNNER); },
         opened("/base/priv/victim")},
        {"a stranger's file the kernel refused", EACCES,
         [] {
             fake_walk::set_protected_regular(1);
             fake_walk::make_file("/base/shared/a.txt", 0666, STRANGER);
         },
         refused(OpenRefusal::SharedFolderFile)},
    };
    for (const TriedCase& c : cases) {
        make_scene(RUNNER);
        c.scene();
        EXPECT_TRUE(same_outcome(c.outcome, walk("a.txt", WalkFor::Append))) << c.label;
        const int opens_untried = fake_walk::openat_calls();
        make_scene(RUNNER);
        c.scene();
        EXPECT_TRUE(same_outcome(c.outcome, walk("a.txt", WalkFor::Append, c.first_error))) << c.label;
        EXPECT_EQ(opens_untried - 1, fake_walk::openat_calls()) << c.label;
        EXPECT_EQ(0, fake_walk::open_descriptors()) << c.label;
    }
}

// The look that a file of the set costs after one open of its name in the
// current folder: none for the user's own, the folder's for a stranger's.
TEST(PathWalk, AStrangersFileOpenedAtOnceIsJudgedInTheCurrentFolder)
{
    struct JudgeCase {
        const char* label;
        const char* folder;
        uid_t owner;
        OpenRefusal refusal;
        int calls;  // of the judgement
    };
    const std::vector<JudgeCase> cases = {
        {"a stranger's file", "/base/shared", STRANGER, OpenRefusal::SharedFolderFile, 2},
        {"the folder owner's file", "/base/shared", FOLDER_OWNER, OpenRefusal::None, 2},
        {"the user's own file", "/base/shared", RUNNER, OpenRefusal::None, 1},
        {"a stranger's file in a plain folder", "/base/plain", STRANGER, OpenRefusal::None, 2},
        {"a stranger's file in a folder only its group may write to", "/base/g", STRANGER,
         OpenRefusal::SharedFolderFile, 2},
    };
    for (const JudgeCase& c : cases) {
        make_scene(RUNNER);
        fake_walk::make_folder("/base/g", 01770, FOLDER_OWNER);
        fake_walk::make_file(std::string(c.folder) + "/a.txt", 0666, c.owner);
        fake_walk::set_current(c.folder);
        FileHandle file(walk_openat(AT_FDCWD, "a.txt", O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, 0666));
        ASSERT_TRUE(file) << c.label << ": " << std::strerror(errno);
        const int before = fake_walk::calls();
        OpenRefusal refusal = OpenRefusal::ReadOnly;
        EXPECT_EQ(0, judge_strangers_file(file.get(), &refusal)) << c.label;
        EXPECT_EQ(c.refusal, refusal) << c.label << ": " << refusal_name(refusal);
        EXPECT_EQ(c.calls, fake_walk::calls() - before) << c.label;
    }
}

}  // namespace
