/*
 * Checks the banner's version string against the release's, and the help switch test against
 * arguments it must take and near misses it must refuse.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

#include <string>

// The banner names the version that the release is of: a release
// MAJOR.MINOR.PATCH is one of MAJOR.MINOR, and says so.
TEST(Version, TheBannersIsTheReleasesMajorAndMinor)
{
    const std::string release = LEXICUT_VERSION, banner = LEXICUT_BANNER_VERSION;
    const std::size_t first = release.find('.');
    ASSERT_NE(std::string::npos, first) << release;
    // For 1.4.2 the second dot is at 3, leaving 1.4; without one, npos keeps the whole release.
    const std::size_t second = release.find('.', first + 1);
    EXPECT_EQ(release.substr(0, second), banner) << "release " << release;
    // A banner without a dot passes too: npos + 1 wraps to 0.
    EXPECT_EQ(std::string::npos, banner.find('.', banner.find('.') + 1)) << "banner " << banner;
}

TEST(HelpSwitch, MatchesOnlyTheFiveSwitchesAsWholeArguments)
{
    const char* switches[] = {"?", "/?", "-?", "/h", "/H", "-h", "-H"};
    for (const char* arg : switches)
        EXPECT_TRUE(is_help_switch(arg)) << arg;
    // The last is H (0x48) with its high bit set.
    const char* others[] = {"", "h", "H", "/", "-", "??", "/??", "-?x", "/help", "/HELP", "-help",
                            "--help", "-h1", "/hh", " -h", "-h ", "\\?", "/x", "-\xC8"};
    for (const char* arg : others)
        EXPECT_FALSE(is_help_switch(arg)) << arg;
}
