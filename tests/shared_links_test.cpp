// The shared-folder rule at every link that the name of a file of the set
// meets on its way, and the reason of a refusal in a folder the user cannot
// write. Anyone may put a link in a sticky, world-writable folder: a link of
// the user's own may point at one of a stranger's, and that one anywhere.
// The users are made up by their ids: root gives links to them (lchown) and
// runs as them (seteuid), so these tests need root.
#include "textfile/text_appender.h"

#include "split_case.h"
#include "test_support.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t RUNNER = 4201, STRANGER = 4202, FOLDER_OWNER = 4203;

#define SKIP_UNLESS_ROOT() \
    if (!really_root())    \
    GTEST_SKIP() << "root is needed to give links to other users (lchown) and to run as them (seteuid); fakeroot's is not enough"

// Runs the scope as the user uid, its group the same number; back to root
// at its end.
class AsUser {
public:
    explicit AsUser(uid_t uid) : uid_(uid)
    {
        if (uid_ != 0) {
            EXPECT_EQ(0, setegid(uid_));
            EXPECT_EQ(0, seteuid(uid_));
        }
    }
    ~AsUser()
    {
        if (uid_ != 0) {
            EXPECT_EQ(0, seteuid(0));
            EXPECT_EQ(0, setegid(0));
        }
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

private:
    uid_t uid_;
};

void make_link(const std::string& link, const std::string& target, uid_t owner)
{
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str())) << link;
    ASSERT_EQ(0, lchown(link.c_str(), owner, owner)) << link;
}

void make_folder(const fs::path& folder, mode_t mode, uid_t owner)
{
    fs::create_directory(folder);
    ASSERT_EQ(0, chown(folder.c_str(), owner, owner)) << folder;
    ASSERT_EQ(0, chmod(folder.c_str(), mode)) << folder;
}

// The scene: base (755) holds shared and shared2 (1777, of a third user),
// plain (755, root's) and priv (700, the runner's), which holds victim
// (600, the runner's). The runner's file of the set is shared/a.txt.
struct Scene {
    ScopedTempDir base;
    fs::path shared = base.path() / "shared";
    std::string victim = file_in(base.path() / "priv", "victim");

    explicit Scene(uid_t runner)
    {
        chmod(base.path().c_str(), 0755);
        make_folder(shared, 01777, FOLDER_OWNER);
        make_folder(base.path() / "shared2", 01777, FOLDER_OWNER);
        make_folder(base.path() / "plain", 0755, 0);
        make_folder(base.path() / "priv", 0700, runner);
        write_file(victim, "v\r\n");
        EXPECT_EQ(0, chown(victim.c_str(), runner, runner)) << victim;
        chmod(victim.c_str(), 0600);
    }
};

enum class Who { Runner, Stranger, FolderOwner };

struct Link {
    std::string name;    // from base
    std::string target;  // "{BASE}" stands for base's absolute path
    Who owner;
};

// A chain of n links from shared/a.txt, all the runner's: n - 1 of them in
// shared, the last at the victim.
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

enum class Outcome { Opened, Refused, Fails };

struct ChainCase {
    std::string name;
    std::vector<Link> links;
    Outcome outcome;
    std::string gets = "";  // Opened: the file, from base, that the line goes to
    int code = 0;           // Fails: the system's reason
};

// Every link on the way is judged in its own folder, wherever the name or a
// link's text leads: the name, a folder of a link's text, an absolute text,
// after "..". A refusal leaves the private folder as it was.
TEST(SharedFolderLinks, EveryLinkOnTheWayIsJudgedInItsOwnFolder)
{
    SKIP_UNLESS_ROOT();
    const std::vector<ChainCase> cases = {
        {"own link to a stranger's link to a private file",
         {{"shared/a.txt", "x", Who::Runner}, {"shared/x", "../priv/victim", Who::Stranger}}, Outcome::Refused},
        {"own link through a stranger's link to a folder",
         {{"shared/a.txt", "sub/made", Who::Runner}, {"shared/sub", "../priv", Who::Stranger}}, Outcome::Refused},
        {"the same by absolute texts",
         {{"shared/a.txt", "{BASE}/shared/sub/made", Who::Runner}, {"shared/sub", "{BASE}/priv", Who::Stranger}},
         Outcome::Refused},
        {"own link into another shared folder, to a stranger's link there",
         {{"shared/a.txt", "../shared2/y", Who::Runner}, {"shared2/y", "../priv/victim", Who::Stranger}},
         Outcome::Refused},
        {"a stranger's link at the end of a chain of own links",
         {{"shared/a.txt", "l1", Who::Runner}, {"shared/l1", "l2", Who::Runner}, {"shared/l2", "l3", Who::Runner},
          {"shared/l3", "../priv/victim", Who::Stranger}},
         Outcome::Refused},
        {"a stranger's dangling link on the way creates nothing",
         {{"shared/a.txt", "x", Who::Runner}, {"shared/x", "../priv/new.txt", Who::Stranger}}, Outcome::Refused},
        {"a stranger's link after '..'",
         {{"shared/a.txt", "../plain/../shared2/y", Who::Runner}, {"shared2/y", "../priv/victim", Who::Stranger}},
         Outcome::Refused},
        {"a chain of own links", own_chain(3), Outcome::Opened, "priv/victim"},
        {"own link through an own link to a folder",
         {{"shared/a.txt", "sub/made", Who::Runner}, {"shared/sub", "../priv", Who::Runner}}, Outcome::Opened,
         "priv/made"},
        {"the folder owner's link on the way",
         {{"shared/a.txt", "x", Who::Runner}, {"shared/x", "../priv/victim", Who::FolderOwner}}, Outcome::Opened,
         "priv/victim"},
        {"a stranger's link on the way in a plain folder",
         {{"shared/a.txt", "../plain/x", Who::Runner}, {"plain/x", "../priv/victim", Who::Stranger}},
         Outcome::Opened, "priv/victim"},
        {"own dangling chain: its end is created",
         {{"shared/a.txt", "x", Who::Runner}, {"shared/x", "../priv/new.txt", Who::Runner}}, Outcome::Opened,
         "priv/new.txt"},
        {"'..' after a followed folder link climbs from where the link led",
         {{"shared/a.txt", "d/../priv/victim", Who::Runner}, {"shared/d", "../plain", Who::Runner}},
         Outcome::Opened, "priv/victim"},
        {"an own link by an absolute text", {{"shared/a.txt", "{BASE}/priv/victim", Who::Runner}}, Outcome::Opened,
         "priv/victim"},
        // As many links as the system follows in one name, and one more.
        {"40 links", own_chain(40), Outcome::Opened, "priv/victim"},
        {"41 links", own_chain(41), Outcome::Fails, "", ELOOP},
        {"a loop of own links", {{"shared/a.txt", "b", Who::Runner}, {"shared/b", "a.txt", Who::Runner}},
         Outcome::Fails, "", ELOOP},
    };
    for (uid_t runner : {uid_t{0}, RUNNER}) {
        for (const ChainCase& c : cases) {
            const std::string name = c.name + (runner == 0 ? ", as root" : ", as another user");
            Scene scene(runner);
            const std::string base = bytes_of(scene.base.path());
            for (const Link& link : c.links) {
                std::string target = link.target;
                if (auto at = target.find("{BASE}"); at != std::string::npos)
                    target.replace(at, 6, base);
                uid_t owner = link.owner == Who::Runner ? runner : link.owner == Who::Stranger ? STRANGER : FOLDER_OWNER;
                make_link(scene.base.file(link.name), target, owner);
            }
            const std::string gets = c.gets.empty() ? "" : scene.base.file(c.gets);
            const std::string before = gets == scene.victim ? "v\r\n" : "";

            TextAppender file;
            bool opened, stored = false, closed = false;
            {
                ScopedCurrentDir inside(scene.shared);
                AsUser as(runner);
                opened = file.open("a.txt", false);
                if (opened) {
                    stored = file.store("apple\r\n", 7);
                    closed = file.close();
                }
            }
            const Files priv = read_folder(scene.base.path() / "priv");
            switch (c.outcome) {
            case Outcome::Refused:
                EXPECT_FALSE(opened) << name;
                EXPECT_EQ(Reason::SharedFolderLink, file.error().reason) << name << ": " << reason_text(file.error());
                EXPECT_TRUE(same_files({{"victim", "v\r\n"}}, priv)) << name;
                break;
            case Outcome::Opened:
                ASSERT_TRUE(opened) << name << ": " << reason_text(file.error());
                EXPECT_TRUE(stored && closed) << name;
                EXPECT_TRUE(same_bytes(before + "apple\r\n", read_file(gets))) << name;
                // The line went there and nowhere else in the private folder.
                {
                    Files expected = {{"victim", "v\r\n"}};
                    if (fs::path(gets).parent_path() == scene.base.path() / "priv")
                        expected[bytes_of(fs::path(gets).filename())] = before + "apple\r\n";
                    EXPECT_TRUE(same_files(expected, priv)) << name;
                }
                break;
            case Outcome::Fails:
                EXPECT_FALSE(opened) << name;
                EXPECT_EQ(Reason::System, file.error().reason) << name << ": " << reason_text(file.error());
                EXPECT_EQ(c.code, file.error().code) << name << ": " << reason_text(file.error());
                EXPECT_TRUE(same_files({{"victim", "v\r\n"}}, priv)) << name;
                break;
            }
            for (const Link& link : c.links)
                EXPECT_TRUE(fs::is_symlink(path_of(scene.base.file(link.name)))) << name << ": " << link.name;
        }
    }
}

// A name with folders in it, as a test gives one, is walked from its
// start: a link of a folder in the name is judged as one in a link's text.
TEST(SharedFolderLinks, ANameWithFoldersIsWalkedFromItsStart)
{
    SKIP_UNLESS_ROOT();
    std::string too_long;
    while (too_long.size() < PATH_MAX)
        too_long += "d/";
    too_long += "a.txt";
    const std::vector<ChainCase> cases = {
        {"shared/sub/a.txt", {{"shared/sub", "../priv", Who::Stranger}}, Outcome::Refused},
        {"{BASE}/shared/sub/a.txt", {{"shared/sub", "../priv", Who::Stranger}}, Outcome::Refused},
        {"shared/own/a.txt", {{"shared/own", "../priv", Who::Runner}}, Outcome::Opened, "priv/a.txt"},
        {"plain/../priv/victim", {}, Outcome::Opened, "priv/victim"},
        {"{BASE}//priv/./victim", {}, Outcome::Opened, "priv/victim"},
        {"priv/victim/a.txt", {}, Outcome::Fails, "", ENOTDIR},
        {"priv/", {}, Outcome::Fails, "", EISDIR},
        {"priv/none/a.txt", {}, Outcome::Fails, "", ENOENT},
        {too_long, {}, Outcome::Fails, "", ENAMETOOLONG},
    };
    for (const ChainCase& c : cases) {
        Scene scene(0);
        const std::string base = bytes_of(scene.base.path());
        for (const Link& link : c.links)
            make_link(scene.base.file(link.name), link.target, link.owner == Who::Stranger ? STRANGER : 0);
        std::string name = c.name;
        if (name.rfind("{BASE}", 0) == 0)
            name.replace(0, 6, base);
        TextAppender file;
        bool opened;
        {
            ScopedCurrentDir inside(scene.base.path());
            opened = file.open(name.c_str(), false);
            if (opened) {
                EXPECT_TRUE(file.store("apple\r\n", 7)) << c.name;
                EXPECT_TRUE(file.close()) << c.name;
            }
        }
        const std::string label = c.name.substr(0, 40);
        Files priv = {{"victim", "v\r\n"}};
        switch (c.outcome) {
        case Outcome::Refused:
            EXPECT_FALSE(opened) << label;
            EXPECT_EQ(Reason::SharedFolderLink, file.error().reason) << label << ": " << reason_text(file.error());
            break;
        case Outcome::Opened:
            EXPECT_TRUE(opened) << label << ": " << reason_text(file.error());
            priv[bytes_of(path_of(c.gets).filename())] += "apple\r\n";
            break;
        case Outcome::Fails:
            EXPECT_FALSE(opened) << label;
            EXPECT_EQ(Reason::System, file.error().reason) << label << ": " << reason_text(file.error());
            EXPECT_EQ(c.code, file.error().code) << label << ": " << reason_text(file.error());
            break;
        }
        EXPECT_TRUE(same_files(priv, read_folder(scene.base.path() / "priv"))) << label;
    }
}

// A thread that swaps two names again and again (RENAME_EXCHANGE), from
// the construction, which returns once the first swap is done, to stop().
class NameSwapper {
public:
    NameSwapper(const std::string& a, const std::string& b)
        : thread_([this, a, b] {
              while (!stop_) {
                  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
                      ADD_FAILURE() << "renameat2: " << std::strerror(errno);
                      stop_ = true;
                      return;
                  }
                  ++swaps_;
              }
          })
    {
        while (swaps_ == 0 && !stop_)
            std::this_thread::yield();
    }
    ~NameSwapper() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

// The link that is judged is the link that is followed. A thread swaps
// a.txt again and again, atomically, between the runner's link to its own
// file and a stranger's link to the private one, while the runner opens
// a.txt. Each open either follows the runner's link or is refused: the
// stranger's target never gets a line, whenever the swap comes.
TEST(SharedFolderLinks, ALinkSwappedInAfterTheJudgementIsNotFollowed)
{
    SKIP_UNLESS_ROOT();
    // The swapping thread runs as the same user as the opens (seteuid holds
    // for the whole process), so the runner is root here.
    Scene scene(0);
    const std::string ours = scene.base.file("ours.txt");
    make_link(file_in(scene.shared, "a.txt"), "../ours.txt", 0);
    make_link(file_in(scene.shared, "spare"), "../priv/victim", STRANGER);
    const std::string a = file_in(scene.shared, "a.txt"), spare = file_in(scene.shared, "spare");

    NameSwapper swapper(a, spare);
    constexpr int OPENS = 10000;
    int opened = 0, refused = 0;
    {
        ScopedCurrentDir inside(scene.shared);
        for (int i = 0; i < OPENS; ++i) {
            TextAppender file;
            if (file.open("a.txt", false)) {
                ++opened;
                EXPECT_TRUE(file.store("x\r\n", 3));
                EXPECT_TRUE(file.close());
            } else {
                ++refused;
                EXPECT_EQ(Reason::SharedFolderLink, file.error().reason) << reason_text(file.error());
            }
        }
    }
    swapper.stop();
    EXPECT_EQ(OPENS, opened + refused);
    EXPECT_TRUE(same_bytes("v\r\n", read_file(scene.victim))) << opened << " opened, " << refused << " refused";
    std::string lines;
    for (int i = 0; i < opened; ++i)
        lines += "x\r\n";
    EXPECT_TRUE(same_bytes(lines, opened > 0 ? read_file(ours) : "")) << opened << " opened";
}

// A link of procfs to an open file names it by a text that is no path to
// it: the file is reached as the system reaches it. Here the file has been
// removed, and its link's text ends in " (deleted)".
TEST(SharedFolderLinks, ALinkOfProcToAnOpenFileReachesThatFile)
{
    ScopedTempDir dir;
    const std::string gone = dir.file("gone.txt");
    write_file(gone, "old\r\n");
    int fd = open(gone.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, unlink(gone.c_str()));
    const std::string proc_link = "/proc/self/fd/" + std::to_string(fd);
    if (!fs::is_symlink(path_of(proc_link))) {
        close(fd);
        GTEST_SKIP() << "no procfs at /proc";
    }
    ASSERT_EQ(0, symlink(proc_link.c_str(), dir.file("a.txt").c_str()));
    TextAppender file;
    bool opened;
    {
        ScopedCurrentDir inside(dir.path());
        opened = file.open("a.txt", false);
    }
    EXPECT_TRUE(opened) << reason_text(file.error());
    EXPECT_TRUE(file.store("apple\r\n", 7));
    EXPECT_TRUE(file.close());
    std::string bytes(64, '?');
    ssize_t n = pread(fd, &bytes[0], bytes.size(), 0);
    close(fd);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_TRUE(same_bytes("old\r\napple\r\n", bytes));
    EXPECT_TRUE(read_folder(dir.path()).empty()) << "a file was made by the link's text";
}

// In a folder the user cannot write, the reason is the open's: the look at
// the file for the read-only rule that follows must not put its own in.
TEST(SharedFolderLinks, AnUnwritableFolderGivesTheOpensReason)
{
    SKIP_UNLESS_ROOT();
    struct ReasonCase {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        FileError why;
    };
    const std::vector<ReasonCase> cases = {
        {"a new file", [](const fs::path&) {}, {Reason::System, EACCES}},
        {"a file of root's with write bits", [](const fs::path& d) { write_file(file_in(d, "a.txt"), "old\r\n"); },
         {Reason::System, EACCES}},
        {"a file without write bits",
         [](const fs::path& d) {
             write_file(file_in(d, "a.txt"), "old\r\n");
             make_read_only(file_in(d, "a.txt"));
         },
         {Reason::ReadOnly, 0}},
        {"the user's own link to a new file", [](const fs::path& d) { make_link(file_in(d, "a.txt"), "new.txt", RUNNER); },
         {Reason::System, EACCES}},
        {"the user's own link to a new file in another such folder",
         [](const fs::path& d) {
             make_folder(d / "sub", 0555, 0);
             make_link(file_in(d, "a.txt"), "sub/new.txt", RUNNER);
         },
         {Reason::System, EACCES}},
    };
    for (const ReasonCase& c : cases) {
        ScopedTempDir base;
        chmod(base.path().c_str(), 0755);
        const fs::path folder = base.path() / "ro";
        make_folder(folder, 0755, 0);
        c.prepare(folder);
        ASSERT_EQ(0, chmod(folder.c_str(), 0555));
        const Files before = read_folder(folder);
        TextAppender file;
        bool opened;
        {
            ScopedCurrentDir inside(folder);
            AsUser as(RUNNER);
            opened = file.open("a.txt", false);
        }
        EXPECT_FALSE(opened) << c.name;
        EXPECT_EQ(c.why.reason, file.error().reason) << c.name << ": " << reason_text(file.error());
        EXPECT_EQ(c.why.code, file.error().code) << c.name << ": " << reason_text(file.error());
        EXPECT_TRUE(same_files(before, read_folder(folder))) << c.name;
    }
}

// The whole tool, in a shared folder of its own: its link to a stranger's
// link ends the run at that file of the set, with the tool's reason, and
// nothing reaches the file or the folder behind the stranger's link.
TEST(SharedFolderLinks, TheToolRefusesAStrangersLinkOnTheWay)
{
    SKIP_UNLESS_ROOT();
    auto shared_with = [](std::vector<Link> links) {
        return [links](const fs::path& d) {
            ASSERT_EQ(0, chmod(d.c_str(), 01777));
            write_file(file_in(d, "victim.txt"), "keep\r\n");
            for (const Link& link : links)
                make_link(file_in(d, link.name), link.target, link.owner == Who::Stranger ? STRANGER : 0);
        };
    };
    const std::vector<SplitCase> cases = {
        {"own link to a stranger's link to a file", "zoo\r\napple\r\n", {},
         shared_with({{"a.txt", "x", Who::Runner}, {"x", "victim.txt", Who::Stranger}}),
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}, {"victim.txt", "keep\r\n"}}},
        {"own link through a stranger's link to a folder", "zoo\r\napple\r\n", {},
         shared_with({{"a.txt", "sub/made.txt", Who::Runner}, {"sub", ".", Who::Stranger}}),
         fatal("Can't Open Out File [a.txt]"), 251, {{"z.txt", "zoo\r\n"}, {"victim.txt", "keep\r\n"}}},
    };
    for (const SplitCase& c : cases) {
        ToolRun run = check(c);
        EXPECT_EQ("lexicut: a.txt: symbolic link in a shared folder\n", run.err) << c.name;
    }
}

}  // namespace

namespace {

// A setting of /proc/sys/fs, set for a scope and put back as it was at its
// end. Where the setting cannot be written (a read-only /proc/sys, a
// container), set() is false and the test runs at the machine's setting.
class FsSetting {
public:
    explicit FsSetting(const std::string& name) : path_("/proc/sys/fs/" + name)
    {
        std::string now = read_file(path_);
        if (!now.empty() && now.back() == '\n')
            now.pop_back();
        saved_ = now;
    }
    ~FsSetting()
    {
        if (changed_) {
            EXPECT_TRUE(write(saved_)) << path_ << " could not be put back to " << saved_;
        }
    }
    FsSetting(const FsSetting&) = delete;
    FsSetting& operator=(const FsSetting&) = delete;

    const std::string& saved() const { return saved_; }
    bool set(const std::string& value)
    {
        if (saved_.empty() || !write(value))
            return false;
        changed_ = true;
        return true;
    }

private:
    bool write(const std::string& value)
    {
        int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        return close(fd) == 0 && ok;
    }

    std::string path_;
    std::string saved_;
    bool changed_ = false;
};

// The levels a test runs at: every one the kernel knows where the setting
// can be set, else the machine's own.
std::vector<std::string> levels_of(FsSetting& setting, const std::vector<std::string>& all)
{
    if (setting.saved().empty())
        return {};
    if (!setting.set(setting.saved()))
        return {setting.saved()};
    return all;
}

enum class Kind { Regular, ReadOnly, Fifo, CharDevice };

void make_of_kind(const std::string& path, Kind kind, uid_t owner)
{
    switch (kind) {
    case Kind::Regular:
    case Kind::ReadOnly:
        write_file(path, "theirs\r\n");
        break;
    case Kind::Fifo:
        ASSERT_EQ(0, mkfifo(path.c_str(), 0666)) << path;
        break;
    case Kind::CharDevice:
        // A node of the null device: what is written to it goes nowhere.
        ASSERT_EQ(0, mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3))) << path << ": " << std::strerror(errno);
        break;
    }
    ASSERT_EQ(0, chown(path.c_str(), owner, owner)) << path;
    ASSERT_EQ(0, chmod(path.c_str(), kind == Kind::ReadOnly ? 0444 : 0666)) << path;
}

// In a sticky folder that others or its group may write to, a file of the
// set of any kind that belongs neither to the user nor to the folder's
// owner is refused before a byte is written, with the tool's reason,
// whatever protected_regular (and protected_fifos) say: at 1 or 2 the
// kernel refuses the open first.
TEST(SystemSettings, AStrangersFileInASharedFolderIsRefusedAtEveryLevel)
{
    SKIP_UNLESS_ROOT();
    FsSetting regular("protected_regular"), fifos("protected_fifos");
    const std::vector<std::string> levels = levels_of(regular, {"0", "1", "2"});
    if (levels.empty())
        GTEST_SKIP() << "no /proc/sys/fs/protected_regular: the kernel has no such setting";
    struct FileCase {
        const char* name;
        Kind kind;
        Who owner;
        mode_t folder;
        Reason reason;  // None: opened, and the line is in it
        bool linked = false;  // in a plain folder, behind the user's own link
                              // as a.txt in the shared one
    };
    const std::vector<FileCase> cases = {
        {"a stranger's file", Kind::Regular, Who::Stranger, 01777, Reason::SharedFolderFile},
        {"a stranger's file without write bits", Kind::ReadOnly, Who::Stranger, 01777, Reason::SharedFolderFile},
        {"a stranger's FIFO", Kind::Fifo, Who::Stranger, 01777, Reason::SharedFolderFile},
        {"a stranger's character device", Kind::CharDevice, Who::Stranger, 01777, Reason::SharedFolderFile},
        {"a stranger's file in a folder only its group may write to", Kind::Regular, Who::Stranger, 01775,
         Reason::SharedFolderFile},
        {"the folder owner's file", Kind::Regular, Who::FolderOwner, 01777, Reason::None},
        {"the folder owner's FIFO", Kind::Fifo, Who::FolderOwner, 01777, Reason::NamedPipe},
        {"the folder owner's character device", Kind::CharDevice, Who::FolderOwner, 01777, Reason::None},
        {"the user's own file", Kind::Regular, Who::Runner, 01777, Reason::None},
        {"a stranger's file in a folder that is not sticky", Kind::Regular, Who::Stranger, 0777, Reason::None},
        {"a stranger's file in a plain folder, by the user's link in a shared one", Kind::Regular, Who::Stranger, 01777,
         Reason::None, true},
        {"a stranger's file in a shared folder, by the user's link in a plain one", Kind::Regular, Who::Stranger, 0755,
         Reason::SharedFolderFile, true},
    };
    // A file system mounted nodev opens no device node: those rows then
    // show nothing.
    bool devices_open = false;
    {
        ScopedTempDir probe;
        const std::string node = probe.file("null");
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
            int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
            devices_open = fd >= 0;
            if (fd >= 0)
                close(fd);
        }
    }
    for (const std::string& level : levels) {
        if (levels.size() > 1) {
            ASSERT_TRUE(regular.set(level));
            fifos.set(level);
        }
        for (uid_t runner : {uid_t{0}, RUNNER}) {
            for (const FileCase& c : cases) {
                if (c.kind == Kind::CharDevice && !devices_open)
                    continue;
                const std::string name = std::string(c.name) + (runner == 0 ? ", as root" : ", as another user") +
                                         ", protected_regular " + level;
                ScopedTempDir base;
                chmod(base.path().c_str(), 0755);
                const fs::path folder = base.path() / "shared";
                make_folder(folder, c.folder, FOLDER_OWNER);
                const uid_t owner = c.owner == Who::Runner ? runner : c.owner == Who::Stranger ? STRANGER : FOLDER_OWNER;
                std::string a = file_in(folder, "a.txt");
                if (c.linked) {
                    // The file in the other kind of folder: a plain one
                    // for a shared a.txt, a shared one for a plain a.txt.
                    const fs::path other = base.path() / "other";
                    make_folder(other, c.folder == 01777 ? 0755 : 01777, FOLDER_OWNER);
                    make_link(a, "../other/theirs", runner);
                    a = file_in(other, "theirs");
                }
                make_of_kind(a, c.kind, owner);
                TextAppender file;
                bool opened, stored = false;
                {
                    ScopedCurrentDir inside(folder);
                    AsUser as(runner);
                    opened = file.open("a.txt", false);
                    if (opened) {
                        stored = file.store("apple\r\n", 7);
                        EXPECT_TRUE(file.close()) << name;
                    }
                }
                if (c.reason == Reason::None) {
                    EXPECT_TRUE(opened && stored) << name << ": " << reason_text(file.error());
                } else {
                    EXPECT_FALSE(opened) << name;
                    EXPECT_EQ(c.reason, file.error().reason) << name << ": " << reason_text(file.error());
                }
                if (c.kind == Kind::Regular || c.kind == Kind::ReadOnly) {
                    const std::string after = c.reason == Reason::None ? "theirs\r\napple\r\n" : "theirs\r\n";
                    EXPECT_TRUE(same_bytes(after, read_file(a))) << name;
                }
            }
        }
    }
}

// The whole tool: a stranger's file of the set in a shared folder ends the
// run there (251, or 253 for errors.txt) with the tool's reason; a stranger's
// link to the user's own private file as the In File ends it at once (254),
// nothing split. Both at every level of the kernel's settings.
TEST(SystemSettings, TheToolRefusesAStrangersFileAndAStrangersInFileLink)
{
    SKIP_UNLESS_ROOT();
    FsSetting regular("protected_regular"), symlinks("protected_symlinks");
    const std::vector<std::string> levels = levels_of(regular, {"0", "2"});
    if (levels.empty())
        GTEST_SKIP() << "no /proc/sys/fs/protected_regular: the kernel has no such setting";
    auto shared_with = [](const char* theirs) {
        return [theirs](const fs::path& d) {
            ASSERT_EQ(0, chmod(d.c_str(), 01777));
            const std::string path = file_in(d, theirs);
            write_file(path, "theirs\r\n");
            ASSERT_EQ(0, chown(path.c_str(), STRANGER, STRANGER));
        };
    };
    auto in_file_link = [](const fs::path& d) {
        ASSERT_EQ(0, chmod(d.c_str(), 01777));
        ASSERT_EQ(0, chmod(file_in(d, IN_NAME).c_str(), 0600));
        make_link(file_in(d, "words.dic"), IN_NAME, STRANGER);
    };
    for (const std::string& level : levels) {
        if (levels.size() > 1) {
            ASSERT_TRUE(regular.set(level));
            ASSERT_TRUE(symlinks.set(level == "0" ? "0" : "1"));
        }
        const std::vector<SplitCase> cases = {
            {"a stranger's a.txt", "zoo\r\napple\r\n", {}, shared_with("a.txt"), fatal("Can't Open Out File [a.txt]"),
             251, {{"z.txt", "zoo\r\n"}, {"a.txt", "theirs\r\n"}}},
            {"a stranger's errors.txt", "zoo\r\n7up\r\n", {}, shared_with("errors.txt"),
             fatal("Can't Open Err File [errors.txt]"), 253, {{"z.txt", "zoo\r\n"}, {"errors.txt", "theirs\r\n"}}},
            {"a stranger's link as the In File", "zoo\r\n", {}, in_file_link, fatal("Can't Open In File [words.dic]"),
             254, {}, {"words.dic"}},
        };
        const std::vector<std::string> reasons = {
            "lexicut: a.txt: another user's file in a shared folder\n",
            "lexicut: errors.txt: another user's file in a shared folder\n",
            "lexicut: words.dic: symbolic link in a shared folder\n",
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            ToolRun run = check(cases[i]);
            EXPECT_EQ(reasons[i], run.err) << cases[i].name << ", protected_regular " << level;
        }
    }
}

// A stranger's link and a stranger's file swapped under one name, again and
// again, while the user opens it: every open is refused with one of the
// shared-folder reasons, never the system's, and neither file gets a line.
TEST(SystemSettings, AStrangersLinkAndFileSwappedGiveTheSharedFolderReason)
{
    SKIP_UNLESS_ROOT();
    FsSetting regular("protected_regular");
    const std::vector<std::string> levels = levels_of(regular, {"0", "1"});
    if (levels.empty())
        GTEST_SKIP() << "no /proc/sys/fs/protected_regular: the kernel has no such setting";
    for (const std::string& level : levels) {
        if (levels.size() > 1) {
            ASSERT_TRUE(regular.set(level));
        }
        Scene scene(0);
        const std::string a = file_in(scene.shared, "a.txt"), spare = file_in(scene.shared, "spare");
        make_link(a, "../priv/victim", STRANGER);
        write_file(spare, "theirs\r\n");
        ASSERT_EQ(0, chown(spare.c_str(), STRANGER, STRANGER));
        ASSERT_EQ(0, chmod(spare.c_str(), 0666));
        NameSwapper swapper(a, spare);
        int links = 0, files = 0;
        {
            ScopedCurrentDir inside(scene.shared);
            for (int i = 0; i < 5000; ++i) {
                TextAppender file;
                EXPECT_FALSE(file.open("a.txt", false)) << "protected_regular " << level;
                const Reason why = file.error().reason;
                links += why == Reason::SharedFolderLink;
                files += why == Reason::SharedFolderFile;
                if (why != Reason::SharedFolderLink && why != Reason::SharedFolderFile) {
                    ADD_FAILURE() << "protected_regular " << level << ": " << reason_text(file.error());
                    break;
                }
            }
        }
        swapper.stop();
        EXPECT_TRUE(same_bytes("v\r\n", read_file(scene.victim))) << links << " links, " << files << " files";
        const std::string theirs = fs::is_symlink(path_of(a)) ? spare : a;
        EXPECT_TRUE(same_bytes("theirs\r\n", read_file(theirs))) << links << " links, " << files << " files";
    }
}

}  // namespace

namespace {

// What the kernel opens, the walk opens: a link's text of PATH_MAX - 1
// bytes, then 100 more components of the name, longer together than
// PATH_MAX. Needs no root: the user's own links in a plain folder.
TEST(SharedFolderLinks, ANameTheKernelOpensIsOpened)
{
    ScopedTempDir dir;
    fs::create_directory(dir.path() / "sub");
    std::string text;
    while (text.size() + 2 + 3 < PATH_MAX)
        text += "./";
    if (text.size() + 3 < PATH_MAX - 1)
        text += "/";
    text += "sub";
    ASSERT_EQ(static_cast<std::size_t>(PATH_MAX - 1), text.size());
    ASSERT_EQ(0, symlink(text.c_str(), dir.file("l").c_str()));
    std::string name = "l/";
    for (int i = 0; i < 100; ++i)
        name += "./";
    name += "a.txt";
    {
        ScopedCurrentDir inside(dir.path());
        // The kernel's own open, to show that the name is one it takes.
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        close(fd);
        TextAppender file;
        ASSERT_TRUE(file.open(name.c_str(), false)) << reason_text(file.error());
        EXPECT_TRUE(file.store("apple\r\n", 7));
        EXPECT_TRUE(file.close());
    }
    EXPECT_TRUE(same_files({{"a.txt", "apple\r\n"}}, read_folder(dir.path() / "sub")));
}

}  // namespace
