// What a scan does with each run it finds, one of two things: stores it
// for the caller (scan_runs), or copies it to its bucket's outlet at once,
// while its bytes are still at hand (scan_to_outlets). Both ways of
// scanning take either; take() is false when the scan is to stop there.
#ifndef LEXICUT_TEXTFILE_RUN_SINKS_H
#define LEXICUT_TEXTFILE_RUN_SINKS_H

#include "textfile/line_scan.h"

#include <cstddef>
#include <cstdint>

struct StoreRuns {
    LineRun* runs;
    std::size_t max_runs;
    std::size_t n;

    bool take(std::size_t begin, std::size_t end, std::uint32_t lines, std::uint32_t bare, std::uint8_t bucket)
    {
        runs[n++] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), lines, bare, bucket};
        return n < max_runs;
    }
};

struct CopyRuns {
    const char* text;
    Outlet* outlets;
    std::size_t max_runs;
    OutletScan* result;

    bool take(std::size_t begin, std::size_t end, std::uint32_t lines, std::uint32_t bare, std::uint8_t bucket)
    {
        Outlet& outlet = outlets[bucket];
        const std::size_t length = end - begin;
        ++result->runs;
        if (bare == 0 && length <= static_cast<std::size_t>(outlet.limit - outlet.put)) {
            copy_run(outlet.put, text + begin, length);
            outlet.put += length;
            result->lines += lines;
            return result->runs < max_runs;
        }
        result->has_left = true;
        result->left = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), lines, bare, bucket};
        return false;
    }
};

#endif
