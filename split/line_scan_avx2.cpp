// Whether the processor runs the AVX2 way to scan, and the AVX2 form of
// the test of a plain group, which the tests hold to the other forms. The
// scan itself is instantiated where its sink is (batches.cpp, scan_runs.cpp).
#include "split/line_scan.h"

#if LEXICUT_SCAN_AVX2

#include "split/plain_group.h"
#include "split/scan_avx2.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)) && \
    __has_include(<sys/platform/x86.h>)
// The header is written for C: its inline functions return _Bool, which
// clang's C++ does not know (GCC's takes it as bool).
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define LEXICUT_GLIBC_CPU_FEATURES 1
#else
#define LEXICUT_GLIBC_CPU_FEATURES 0
#endif

// The C library's loader has asked the processor already (glibc 2.33 and
// later say what it found, and what the system lets a program use): asking
// again costs a CPUID for each feature, which traps on a virtual machine.
// Elsewhere (MinGW, another C library) the compiler's own check asks.
bool processor_has_avx2()
{
#if LEXICUT_GLIBC_CPU_FEATURES
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(BMI1);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
#endif
}

LEXICUT_AVX2 bool plain_group_avx2(const char* p, char key, char fold, unsigned* lines)
{
    GroupBits g = group_bits(p, key, fold);
    if ((g.ends & ~g.plain) != 0)
        return false;
    *lines = static_cast<unsigned>(__builtin_popcountll(g.ends));
    return true;
}

#endif
