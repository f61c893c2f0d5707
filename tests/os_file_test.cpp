// The file calls beneath TextFile where the platforms differ most: the locks
// that a run takes on the end of a file of the set and on its In File.
#include "textfile/os_file.h"

#include "test_support.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// The lock makes the next run's lock wait, and stands in the way of nobody
// who only reads or appends. Windows locks are mandatory, so a lock on the
// bytes of the file would make those reads and writes fail there.
TEST(OsLock, MakesTheNextLockWaitButNoReadOrWrite)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "x\r\n\x1A");
    FileHandle first = os_open_append(name.c_str());
    ASSERT_TRUE(first);
    ASSERT_TRUE(os_lock(first, LockMode::Exclusive, 0));

    FileHandle other = os_open_append(name.c_str());
    ASSERT_TRUE(other);
    char last = 0;
    EXPECT_EQ(1, os_read_at(other, &last, 1, 3));
    EXPECT_EQ('\x1A', last);
    std::size_t written = 0;
    EXPECT_TRUE(os_write_all(other, "y", 1, &written));
    EXPECT_EQ(1u, written);

    std::atomic<bool> second_locked{false};
    std::thread second([&] {
        FileHandle file = os_open_append(name.c_str());
        if (file && os_lock(file, LockMode::Exclusive, 60'000))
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
        FileHandle holder = os_open_read(name.c_str());
        FileHandle asker = os_open_append(name.c_str());
        ASSERT_TRUE(holder && asker) << c.name;
        ASSERT_TRUE(os_lock(holder, c.held, 0)) << c.name;
        bool granted = os_lock(asker, c.asked, 200);
        EXPECT_EQ(c.granted, granted) << c.name;
        if (granted) {
            EXPECT_TRUE(os_unlock(asker)) << c.name;
        }
        EXPECT_TRUE(os_unlock(holder)) << c.name;
        EXPECT_TRUE(os_lock(asker, c.asked, 0)) << c.name << ": not granted once the holder let go";
    }
}

// A lock given back while the other side waits is granted to it.
TEST(OsLock, ALockGivenBackInTimeIsGranted)
{
    ScopedTempDir dir;
    const std::string name = dir.file("a.txt");
    write_file(name, "x\r\n");
    FileHandle holder = os_open_append(name.c_str());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(os_lock(holder, LockMode::Exclusive, 0));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        os_unlock(holder);
    });
    FileHandle asker = os_open_read(name.c_str());
    EXPECT_TRUE(os_lock(asker, LockMode::Shared, 60'000));
    release.join();
}

}  // namespace
