/*
 * Recognises a request for help and prints the usage text, with version and contact fixed at build
 * time.
 */
#include "app/usage.h"

#include <cstdio>
#include <cstring>

#ifndef LEXICUT_BANNER_VERSION
#error "LEXICUT_BANNER_VERSION comes from the project version in CMakeLists.txt"
#endif
#ifndef LEXICUT_CONTACT_ADDRESS
#error "LEXICUT_CONTACT_ADDRESS comes from debian/control's Maintainer, through CMakeLists.txt"
#endif

namespace {

// Adjacent literals are joined at compile time, so the macro must expand to a quoted string.
constexpr char BANNER[] = "-*- Lexicut " LEXICUT_BANNER_VERSION " -*-";
constexpr char DESCRIPTION[] = "Text Dictionary to ABC set Splitter";
// Where complaints and suggestions go.
constexpr char CONTACT_LINE[] = "complains_n_suggestions direct to " LEXICUT_CONTACT_ADDRESS;

// Each character is read only after the one before it matched, so "/" stops at its terminator and
// arg[2] is never touched.
bool is_letter_switch(const char* arg, char prefix)
{
    // Only the letter is compared without regard to case.
    return arg[0] == prefix && (arg[1] == 'h' || arg[1] == 'H') && arg[2] == '\0';
}

}  // namespace

bool is_help_switch(const char* arg)
{
    // A file named -h is taken for the switch; ./-h gets through.
    return std::strcmp(arg, "?") == 0 || std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-?") == 0 ||
           is_letter_switch(arg, '/') || is_letter_switch(arg, '-');
}

void print_usage()
{
    // Passed through %s, a percent sign in the text prints as it is.
    std::printf("\n\n%s\n", BANNER);
    std::printf("\n%s\n", DESCRIPTION);
    std::printf("\nUsage: lexicut.com SrcFile\n");
    std::printf("\n%s\n\n", CONTACT_LINE);
}
