// What the built tool loads when it starts: only the C library. A run is
// short, and loading the C++ runtime (libstdc++, and with it libm and
// libgcc_s) was most of its fixed cost; the tool needs none of it. The
// dynamic section's NEEDED entries say what the loader brings in.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The libraries in the NEEDED entries of readelf -d's listing, as
// "Shared library: [libc.so.6]" names them.
std::vector<std::string> needed_libraries(const std::string& listing)
{
    std::vector<std::string> needed;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        std::size_t open = line.find('['), close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            needed.push_back(line.substr(open + 1, close - open - 1));
    }
    return needed;
}

TEST(RuntimeLink, TheToolLoadsNoCppRuntime)
{
#ifdef LEXICUT_EMULATOR
    GTEST_SKIP() << "a cross build links the tool statically: it loads no library";
#endif
#if LEXICUT_SANITIZED
    GTEST_SKIP() << "a sanitized tool loads the sanitizers' runtimes, which need the C++ runtime";
#endif
    FIND_PROGRAM_OR_SKIP(readelf, "readelf");
    ScopedTempDir scratch;
    ToolRun listing = run_program({readelf, "-d", LEXICUT_EXE}, scratch.path());
    ASSERT_EQ(0, listing.status) << listing.err;
    if (listing.out.find("There is no dynamic section") != std::string::npos)
        GTEST_SKIP() << "the tool is linked statically: it loads no library";

    const std::vector<std::string> needed = needed_libraries(listing.out);
    std::string shown;
    for (const std::string& name : needed)
        shown += name + " ";
    // The listing was read: the C library is always there.
    bool has_libc = false;
    for (const std::string& name : needed)
        has_libc = has_libc || name.rfind("libc.so", 0) == 0;
    EXPECT_TRUE(has_libc) << "no libc among NEEDED: " << shown;

    struct Runtime {
        const char* prefix;
        const char* what;
    };
    const Runtime runtimes[] = {
        {"libstdc++.", "GCC's C++ library"},
        {"libc++.", "LLVM's C++ library"},
        {"libc++abi.", "LLVM's C++ ABI library"},
        {"libgcc_s.", "GCC's unwinder"},
        {"libm.", "the maths library, which only the C++ library brings"},
    };
    for (const Runtime& runtime : runtimes)
        for (const std::string& name : needed)
            EXPECT_NE(0u, name.rfind(runtime.prefix, 0)) << name << ", " << runtime.what << ", among NEEDED: " << shown;
}

}  // namespace
