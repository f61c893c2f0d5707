// What the gathering's scan does with each run it finds: copies it to its
// bucket's outlet at once, while its bytes are still at hand, or leaves it,
// the scan's last, to the gathering when it has a lone LF or its outlet
// has not the room (scan_to_outlets). Both ways of scanning take a sink of
// this shape (the tests' and the benchmark's stores runs, scan_runs.h);
// take() is false when the scan is to stop there.
#ifndef LEXICUT_SPLIT_RUN_SINKS_H
#define LEXICUT_SPLIT_RUN_SINKS_H

#include "split/line_scan.h"

#include <cstddef>
#include <cstdint>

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
