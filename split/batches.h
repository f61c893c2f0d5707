// The lines of a block gathered into one batch per file of the set, each
// file's lines in the order of the In File, the batches in the order of
// each file's first line in the block. A batch is the bytes as they go to
// disk: a file's lines that stand together and end in CR LF are handed on
// where they lie; only others are copied, a lone LF given its CR.
#ifndef LEXICUT_SPLIT_BATCHES_H
#define LEXICUT_SPLIT_BATCHES_H

#include "split/block_reader.h"
#include "split/bucket_rule.h"
#include "textfile/line_scan.h"

#include <cstddef>
#include <cstdint>

// The most runs of same-file lines gathered at once: a block with more is
// gathered and written in parts.
constexpr std::size_t MAX_RUNS = 0x8000;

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

// Room for gathering, taken once for the run.
struct GatherSpace {
    std::uint8_t bucket_of[256];
    LineRun runs[MAX_RUNS];
    std::uint32_t next_run[MAX_RUNS];  // the next run of the same file
    char copies[2 * READ_BLOCK_SIZE];
    // By bucket number, for the files of the block being gathered.
    std::uint32_t first_run[BUCKET_COUNT];
    std::uint32_t last_run[BUCKET_COUNT];
    std::size_t bytes[BUCKET_COUNT];  // on disk
    bool copy[BUCKET_COUNT];
};

void prepare_gather_space(GatherSpace* space);

// Gathers text[0, count), whole lines but for a last one that ends the
// input, from its start: all of it, or up to a line end where the runs of
// same-file lines fill the space (out->taken says how far). The text is a
// Block's: it may be read a little before and past.
void gather_batches(const char* text, std::size_t count, GatherSpace* space, Batches* out);

#endif
