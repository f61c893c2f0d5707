// What the built tool loads when it starts: only the C library. A run is
// short, and loading the C++ runtime (libstdc++, and with it libm and
// libgcc_s) was most of its fixed cost; the tool needs none of it. The
// dynamic section's NEEDED entries say what the loader brings in, and the
// tool's own symbols whether some of the runtime was linked into it.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    ToolRun listing = run_program({readelf, "-d", tool_path()}, scratch.path());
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

// The names in the symbol tables of readelf -sW's listing (the last column
// of each row of a symbol), the symbol's version cut off.
std::vector<std::string> symbol_names(const std::string& listing)
{
    std::vector<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream row(line);
        std::vector<std::string> columns;
        std::string column;
        while (row >> column)
            columns.push_back(column);
        // Num: Value Size Type Bind Vis Ndx Name
        if (columns.size() < 8 || columns[0].empty() || columns[0].back() != ':')
            continue;
        std::string name = columns[7];
        std::size_t at = name.find('@');
        names.push_back(at == std::string::npos ? name : name.substr(0, at));
    }
    return names;
}

// Linked statically (-static-libstdc++ -static-libgcc), a part of the
// runtime that the tool reached would not show among NEEDED: it would be in
// the tool itself. A function-local static of thread-safe initialisation
// is enough to bring its guard, and with the guard the exception code, the
// demangler and the unwinder.
TEST(RuntimeLink, TheToolHoldsNoCppRuntime)
{
#ifdef LEXICUT_EMULATOR
    GTEST_SKIP() << "a cross build links the C library statically, and with it the C library's own unwinder";
#endif
#if LEXICUT_SANITIZED
    GTEST_SKIP() << "a sanitized tool holds the sanitizers' runtimes, which need the C++ runtime";
#endif
    FIND_PROGRAM_OR_SKIP(readelf, "readelf");
    ScopedTempDir scratch;
    ToolRun listing = run_program({readelf, "-sW", tool_path()}, scratch.path());
    ASSERT_EQ(0, listing.status) << listing.err;
    if (listing.out.find("'.dynsym'") == std::string::npos)
        GTEST_SKIP() << "the tool is linked statically, and with the C library its own unwinder";
    if (listing.out.find("'.symtab'") == std::string::npos)
        GTEST_SKIP() << "the tool is stripped: its own symbols are gone";
    const std::vector<std::string> names = symbol_names(listing.out);
    // The listing was read: the tool's entry is there.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "main")) << "no main among the tool's symbols";

    struct Part {
        const char* prefix;
        const char* what;
    };
    const Part parts[] = {
        {"__cxa_guard_", "the guard of a thread-safe static"},
        {"__cxa_throw", "the throwing of exceptions"},
        {"__cxa_begin_catch", "the catching of exceptions"},
        {"__gxx_personality_", "the exceptions' personality routine"},
        {"__cxa_demangle", "the demangler"},
        {"_Unwind_", "the unwinder"},
        {"_ZSt9terminate", "std::terminate"},
        {"_Znwm", "operator new"},
        {"_Znwj", "operator new"},
    };
    for (const Part& part : parts)
        for (const std::string& name : names)
            EXPECT_NE(0u, name.rfind(part.prefix, 0)) << name << ": " << part.what << ", of the C++ runtime, is in the tool";
}

}  // namespace
