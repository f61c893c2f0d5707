/*
 * Checks is_help_switch against arguments it must accept and near misses it must refuse.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

TEST(HelpSwitch, MatchesOnlyTheFiveSwitchesAsWholeArguments)
{
    // Five switches in seven spellings: /h and -h count in either case.
    const char* switches[] = {"?", "/?", "-?", "/h", "/H", "-h", "-H"};
    for (const char* arg : switches)
        EXPECT_TRUE(is_help_switch(arg)) << arg;
    const char* others[] = {"", "h", "H", "/", "-", "??", "/??", "-?x", "/help", "/HELP", "-help",
                            "--help", "-h1", "/hh", " -h", "-h ", "\\?", "/x", "-\xC8"};
    for (const char* arg : others)
        EXPECT_FALSE(is_help_switch(arg)) << arg;
}
