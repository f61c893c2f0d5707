// Cuts DOS text into runs of lines whose first bytes fall in one class, as
// the caller's table of classes says, a word at a time. The lines of a run
// are consecutive in the text; the classes are the caller's business.
#ifndef LEXICUT_TEXTFILE_LINE_SCAN_H
#define LEXICUT_TEXTFILE_LINE_SCAN_H

#include <cstddef>
#include <cstdint>

// Bytes that the scan may read past each end of the text it is given: one
// before, for the CR of a line end at the start, and a word and more after.
constexpr std::size_t SCAN_BEFORE = 8;
constexpr std::size_t SCAN_AFTER = 16;

struct LineRun {
    std::uint32_t begin;     // offset of its first line
    std::uint32_t end;       // just past its last byte
    std::uint32_t lines;     // the LFs in it: its lines, but for a last one without LF
    std::uint32_t bare_lfs;  // LFs without a CR before them
    std::uint8_t klass;      // the class of its lines' first bytes
};

// Cuts text[0, count) into runs, at most max_runs of them, and returns
// their number; *scanned is where the last run ends: count, or the start
// of the line that would have begun one run too many. The text is whole
// lines but for its last one, which may lack its LF; the byte before it,
// text[-1], is not a CR, and text[count, count + SCAN_AFTER) may be read.
// Bytes that are equal once OR-ed with fold must have one class: then a
// change of case, say, is seen to keep the class without a look at it.
std::size_t scan_runs(const char* text, std::size_t count, const std::uint8_t class_of[256], LineRun* runs,
                      std::size_t max_runs, std::size_t* scanned, char fold = 0);

#endif
