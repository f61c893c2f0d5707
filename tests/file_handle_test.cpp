// FileHandle over the fake file calls: one owner per descriptor, whatever
// is moved where; every descriptor closed once, none left open.
#include "fake_os_file.h"

#include "textfile/file_handle.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(FileHandle, OwnsItsDescriptorWhateverIsMovedWhere)
{
    fake_os::reset();
    fake_os::files()["a"].bytes = "a\r\n";
    fake_os::files()["b"].bytes = "b\r\n";
    {
        OpenRefusal refusal;
        FileHandle a = os_open_read("a", &refusal);
        FileHandle b = os_open_read("b", &refusal);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(2, fake_os::open_descriptors());

        // A handle moved onto an open one closes what that one held.
        a = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(1, fake_os::open_descriptors()) << "the descriptor a held was not closed";

        // Moved onto itself, it keeps its descriptor open.
        FileHandle& same = a;
        a = std::move(same);
        EXPECT_TRUE(a);
        EXPECT_EQ(1, fake_os::open_descriptors());
        FileInfo info;
        EXPECT_TRUE(os_stat(a, &info)) << "the descriptor was closed under its owner";

        FileHandle c(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(c.close());
        EXPECT_TRUE(c.close()) << "a second close closes nothing and fails nothing";
        EXPECT_EQ(0, fake_os::open_descriptors());
    }
    EXPECT_EQ(0, fake_os::bad_descriptor_calls()) << "a descriptor closed twice, or used once closed";
    fake_os::reset();
}

}  // namespace
