// The lines of a block gathered into one batch per file of the set, each
// file's lines in the order of the In File, the batches in the order of
// each file's first line in the block. A batch is the bytes as they go to
// disk: a file's lines that stand together and end in CR LF are handed on
// where they lie; only others are copied, a lone LF given its CR.
#ifndef LEXICUT_SPLIT_BATCHES_H
#define LEXICUT_SPLIT_BATCHES_H

#include "split/block_reader.h"
#include "split/bucket_rule.h"
#include "split/line_scan.h"

#include <cstddef>
#include <cstdint>

// The most runs of same-file lines gathered at once: a block with more is
// gathered and written in parts. The runs take no room of their own, so it
// is set where a wide block of a shuffled word list, some 400,000 lines
// that nearly all change file, is gathered and written whole: each file
// once.
constexpr std::size_t MAX_RUNS = 4 * 0x1C000;
// Past the bytes of a copy, room for the 16 bytes at a time that a short
// run is copied in.
constexpr std::size_t COPY_SLACK = 16;
// The room for the copies of one gathering: a block's lines with a CR for
// every LF, and the slack of each file. A copy that outgrows its place moves
// to a larger one and leaves the old place behind; when the room is full,
// the copies are packed, so a block's gathering never runs out of it. A
// longer text could, and its gathering then stops at a line, as when the
// runs are full.
constexpr std::size_t COPY_ROOM = 2 * WIDE_BLOCK_SIZE + 0x10000;

struct Batch {
    unsigned char first_byte;  // of its first line, which names its file
    const char* data;
    std::size_t size;
};

struct Batches {
    Batch batch[BUCKET_COUNT];
    unsigned count = 0;
    std::int64_t lines = 0;  // the lines in them
    std::size_t taken = 0;   // the bytes of the text they hold
};

constexpr std::uint32_t NO_LINE = 0xFFFFFFFFu;

// Where a file's copy goes on, and its room less COPY_SLACK: a run the scan
// finds is copied to put at once while it fits before limit.
struct Outlet {
    char* put;
    char* limit;
};

// A file of the set while a block is gathered; where its copy goes on, and
// its room less COPY_SLACK, are its outlet (both null while its lines lie
// in place, so that the scan copies nothing there).
struct FileGathering {
    std::uint32_t first;   // the offset of its first line; NO_LINE before it has one
    char* copy;            // its copy in copies; null while its lines lie in place
    std::size_t in_place;  // the bytes of its lines in place
    // The bytes of its copy in the gathering before: the room that a copy
    // is given first, so that in a shuffled list few copies move.
    std::size_t bytes_before;
};

// Room for gathering, taken once for the run.
struct GatherSpace {
    std::uint8_t bucket_of[256];
    FileGathering file[BUCKET_COUNT];  // by bucket number
    Outlet outlet[BUCKET_COUNT];       // by bucket number, for the scan
    // The way it scans: chosen_scan_path()'s, unless a test sets another
    // that runs here.
    ScanWay scan_way;
    // The bytes that copies have moved, from where they lay to a larger
    // room or when they were packed, in all the gatherings: the work that
    // the room costs, which the tests hold to a few times the text.
    std::uint64_t bytes_moved;
    char copies[COPY_ROOM];
};

// Sets up the space for a run's first gathering; the choice of the way to
// scan (choose_scan_path) is a step of it.
void prepare_gather_space(GatherSpace* space);

// Gathers text[0, count), whole lines but for a last one that ends the
// input, from its start: all of it, or up to a line end where the runs of
// same-file lines, or the room for copies, fill the space (out->taken says
// how far, never 0 for a text that is not empty). The text is a Block's, at
// most WIDE_BLOCK_SIZE: it may be read a little before and past.
void gather_batches(const char* text, std::size_t count, GatherSpace* space, Batches* out);

#endif
