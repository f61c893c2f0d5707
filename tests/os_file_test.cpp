// The file calls beneath the text layer where the platforms differ most: the locks
// that a run takes on the end of a file of the set and on its In File.
#include "textfile/os_file.h"

#include "test_support.h"

#include <atomic>
#include <ios>
#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

FileHandle open_append(const std::string& name)
{
    OpenRefusal refusal = OpenRefusal::SharedFolderLink;
    FileHandle file = os_open_append(name.c_str(), &refusal);
    EXPECT_EQ(OpenRefusal::None, refusal) << name;
    return file;
}

// The lock makes the next run's lock wait, and stands in the way of nobody
// who only reads or appends. Windows locks are mandatory, so a lock on the
// bytes of the file would make those reads and writes fail there.
TEST(OsLock, MakesTheNextLockWaitButNoReadOrWrite)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "x\r\n\x1A");
    FileHandle first = open_append(name);
    ASSERT_TRUE(first);
    ASSERT_EQ(LockResult::Locked, os_lock(first, LockMode::Exclusive, 0, false));

    FileHandle other = open_append(name);
    ASSERT_TRUE(other);
    char last = 0;
    EXPECT_EQ(1, os_read_at(other, &last, 1, 3));
    EXPECT_EQ('\x1A', last);
    std::size_t written = 0;
    EXPECT_TRUE(os_write_all(other, "y", 1, &written));
    EXPECT_EQ(1u, written);

    std::atomic<bool> second_locked{false};
    std::thread second([&] {
        FileHandle file = open_append(name);
        if (file && os_lock(file, LockMode::Exclusive, 60'000, false) == LockResult::Locked)
            second_locked = true;
    });
    // Not a measure of time: a lock that works never lets this through.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_locked) << "a second lock was granted while the first was held";
    EXPECT_TRUE(first.close());
    second.join();
    EXPECT_TRUE(second_locked) << "closing did not give the lock back";
    EXPECT_TRUE(same_bytes("x\r\n\x1Ay", read_file(name)));
}

// A lock held elsewhere is waited for only so long; readers share theirs.
// Unlocking gives it back without closing.
TEST(OsLock, WaitsOnlySoLongAndSharesBetweenReaders)
{
    struct LockCase {
        const char* name;
        LockMode held;
        LockMode asked;
        bool granted;
    };
    const LockCase cases[] = {
        {"exclusive after exclusive", LockMode::Exclusive, LockMode::Exclusive, false},
        {"shared after exclusive", LockMode::Exclusive, LockMode::Shared, false},
        {"exclusive after shared", LockMode::Shared, LockMode::Exclusive, false},
        {"shared after shared", LockMode::Shared, LockMode::Shared, true},
    };
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "x\r\n");
    for (const LockCase& c : cases) {
        OpenRefusal refusal;
        FileHandle holder = os_open_read(name.c_str(), &refusal);
        FileHandle asker = open_append(name);
        ASSERT_TRUE(holder && asker) << c.name;
        ASSERT_EQ(LockResult::Locked, os_lock(holder, c.held, 0, false)) << c.name;
        // Another's lock is no failure of the call, and no interruption.
        LockResult result = os_lock(asker, c.asked, 200, true);
        EXPECT_EQ(c.granted ? LockResult::Locked : LockResult::TimedOut, result) << c.name;
        bool granted = result == LockResult::Locked;
        if (granted) {
            EXPECT_TRUE(os_unlock(asker)) << c.name;
        }
        EXPECT_TRUE(os_unlock(holder)) << c.name;
        EXPECT_EQ(LockResult::Locked, os_lock(asker, c.asked, 0, false)) << c.name << ": not granted once the holder let go";
    }
}

// A lock given back while the other side waits is granted to it.
TEST(OsLock, ALockGivenBackInTimeIsGranted)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "x\r\n");
    FileHandle holder = open_append(name);
    ASSERT_TRUE(holder);
    ASSERT_EQ(LockResult::Locked, os_lock(holder, LockMode::Exclusive, 0, false));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        os_unlock(holder);
    });
    OpenRefusal refusal;
    FileHandle asker = os_open_read(name.c_str(), &refusal);
    EXPECT_EQ(LockResult::Locked, os_lock(asker, LockMode::Shared, 60'000, true));
    release.join();
}

// A read at an offset leaves the position where the reads go on: Windows
// has no positioned read and moves there and back. A write goes to the end,
// not where the reads stand.
TEST(OsFile, AReadAtAnOffsetLeavesThePositionOfTheReads)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "0123456789abcdef");
    FileHandle file = open_append(name);
    ASSERT_TRUE(file);
    char buf[8] = {};
    ASSERT_EQ(3, os_read(file, buf, 3, false));
    EXPECT_EQ("012", std::string(buf, 3));
    ASSERT_EQ(4, os_read_at(file, buf, 4, 10));
    EXPECT_EQ("abcd", std::string(buf, 4));
    ASSERT_EQ(3, os_read(file, buf, 3, false));
    EXPECT_EQ("345", std::string(buf, 3));
    std::size_t written = 0;
    EXPECT_TRUE(os_write_all(file, "XY", 2, &written));
    EXPECT_EQ(2u, written);
    // Past the end: nothing, and no failure.
    EXPECT_EQ(0, os_read_at(file, buf, 4, 18));
    EXPECT_TRUE(same_bytes("0123456789abcdefXY", read_file(name)));
}

#ifndef _WIN32
// A file is read-only for the tool only when nobody may write it: a write
// bit of its owner, its group or anyone else will do.
TEST(OsFile, AWriteBitOfAnyoneIsAWriteBit)
{
    const struct {
        mode_t mode;
        bool write_bits;
    } cases[] = {{0444, false}, {0644, true}, {0464, true}, {0446, true}, {0400, false}};
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "x\r\n");
    for (const auto& c : cases) {
        ASSERT_EQ(0, ::chmod(name.c_str(), c.mode));
        OpenRefusal refusal;
        FileHandle file = os_open_read(name.c_str(), &refusal);
        ASSERT_TRUE(file) << std::oct << c.mode;
        FileInfo info;
        ASSERT_TRUE(os_stat(file, &info)) << std::oct << c.mode;
        EXPECT_EQ(c.write_bits, info.has_write_bits) << std::oct << c.mode;
    }
}
#endif

}  // namespace
