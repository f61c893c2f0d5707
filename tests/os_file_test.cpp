// The file calls beneath TextFile where the platforms differ most: the lock
// that a run takes before it cuts an end mark.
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
    ASSERT_TRUE(os_lock(first));

    FileHandle other = os_open_append(name.c_str());
    ASSERT_TRUE(other);
    char last = 0;
    EXPECT_EQ(1, os_read_at(other, &last, 1, 3));
    EXPECT_EQ('\x1A', last);
    EXPECT_TRUE(os_write_all(other, "y", 1));

    std::atomic<bool> second_locked{false};
    std::thread second([&] {
        FileHandle file = os_open_append(name.c_str());
        if (file && os_lock(file))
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

}  // namespace
