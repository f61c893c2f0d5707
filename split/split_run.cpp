// One loop reads the In File a block at a time and commits each block's
// lines, one batch per file of the set, before it reads again. So at most
// one file of the set is open, none while the In File is read, each file
// holds its lines in the order of the In File, and a line that came through
// a pipe is in its file before the run waits for more.
//
// A line longer than the read buffer comes in pieces; they all go through
// one commit of the file of the line's first byte, which stays open across
// the reads that bring them, and the line counts once.
//
// An interruption is looked at between blocks: the block being committed
// is finished and nothing after it begun, so the set then holds exactly the
// first lines of the In File, as many as the run prints. A wait for input,
// or for a lock before a block's first commit, ends at once; a lock wait
// later in a block runs its course. A long line not yet finished is cut
// back.
//
// A failure to read the In File, or one that shows only when a file is
// closed, is fatal like any other: nothing goes unreported.
#include "split/split_run.h"

#include "split/batches.h"
#include "split/block_reader.h"
#include "split/bucket_rule.h"
#include "textfile/dos_text.h"
#include "textfile/file_error.h"
#include "textfile/os_file.h"
#include "textfile/text_appender.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// The message of each failure, by its status: "%s" takes the name of the
// file concerned.
constexpr const char* FATALS[] = {
    nullptr,
    "\a\nFatal: Not enough memory\n",
    "\a\nFatal: Can't Open In File [%s]\n",
    "\a\nFatal: Can't Open Err File [%s]\n",
    "\a\nFatal: Can't Write to Err File [%s]\n",
    "\a\nFatal: Can't Open Out File [%s]\n",
    "\a\nFatal: Can't Write to Out File [%s]\n",
    "\a\nFatal: Can't Read In File [%s]\n",
};

// Prints the message of a failure, and its reason on standard error, and
// returns its status: the one way a run reports one.
ExitStatus fatal(ExitStatus status, const char* name, const FileError& why)
{
    std::printf(FATALS[-static_cast<int>(status)], name);
    std::fflush(stdout);
    if (why.cut_code != 0) {
        // Both texts may come from one buffer of the runtime's strerror.
        const std::string write_reason = reason_text(why);
        std::fprintf(stderr, "lexicut: %s: %s (its last line, written in part, could not be cut back: %s)\n", name,
                     write_reason.c_str(), os_error_text(why.cut_code));
    } else {
        std::fprintf(stderr, "lexicut: %s: %s\n", name, reason_text(why));
    }
    return status;
}

ExitStatus no_memory()
{
    std::printf("%s", FATALS[-static_cast<int>(ExitStatus::NoMemory)]);
    std::fflush(stdout);
    std::fprintf(stderr, "lexicut: %s\n", reason_text({Reason::System, ENOMEM}));
    return ExitStatus::NoMemory;
}

ExitStatus interrupted(std::int64_t line_count)
{
    std::printf("\a\nInterrupted: %" PRId64 " line(s) total\n", line_count);
    return ExitStatus::Interrupted;
}

// The failure of a file of the set, by what failed and the kind of file.
ExitStatus open_failure(const Bucket& bucket, const FileError& why)
{
    return fatal(bucket.kind == BucketKind::ErrFile ? ExitStatus::ErrOpenFailed : ExitStatus::OutOpenFailed,
                 bucket.file_name, why);
}

ExitStatus write_failure(const Bucket& bucket, const FileError& why)
{
    return fatal(bucket.kind == BucketKind::ErrFile ? ExitStatus::ErrWriteFailed : ExitStatus::OutWriteFailed,
                 bucket.file_name, why);
}

// The run's large areas come from malloc, which says no by returning null.
// An operator new, even the nothrow one, says no by throwing, and under a
// tight memory limit the throw itself can fail and end the process.
template <class T>
struct Freed {
    void operator()(T* p) const
    {
        p->~T();
        std::free(p);
    }
};

template <class T>
std::unique_ptr<T, Freed<T>> allocate()
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "malloc aligns no further");
    void* p = std::malloc(sizeof(T));
    return std::unique_ptr<T, Freed<T>>(p != nullptr ? new (p) T : nullptr);
}

// What the run holds: taken once, too large for the stack of every platform.
struct RunSpace {
    BlockReader in;
    GatherSpace gather;
    TextAppender out;
};

enum class Commit { Done, Failed, Interrupted };

// One batch to its file: the commit, or the failure reported.
Commit commit(TextAppender& out, const Batch& batch, bool interruptible, ExitStatus* status)
{
    Bucket bucket = bucket_for_line(batch.first_byte);
    if (!out.open(bucket.file_name, interruptible)) {
        if (out.error().reason == Reason::Interrupted)
            return Commit::Interrupted;
        *status = open_failure(bucket, out.error());
        return Commit::Failed;
    }
    if (!out.store(batch.data, batch.size) || !out.close()) {
        *status = write_failure(bucket, out.error());
        return Commit::Failed;
    }
    return Commit::Done;
}

// The piece of a long line, stored; its LF, the last byte of the piece
// that ends the line, gets its CR when it has none.
bool store_piece(TextAppender& out, const Block& piece)
{
    std::size_t n = piece.size;
    bool bare = n > 0 && piece.data[n - 1] == LF && (n > 1 ? piece.data[n - 2] != CR : !piece.after_cr);
    if (!bare)
        return out.store(piece.data, n);
    return out.store(piece.data, n - 1) && out.store("\r\n", 2);
}

}  // namespace

ExitStatus split_dictionary(const char* in_path)
{
    auto space = allocate<RunSpace>();
    if (!space)
        return no_memory();
    prepare_gather_space(&space->gather);
    BlockReader& in = space->in;
    TextAppender& out = space->out;
    if (!in.open(in_path)) {
        if (in.error().reason == Reason::Interrupted)
            return interrupted(0);
        return fatal(ExitStatus::InOpenFailed, in_path, in.error());
    }

    auto batches = allocate<Batches>();
    if (!batches)
        return no_memory();
    Bucket long_line = {};  // of the long line coming in, while out holds it
    std::int64_t line_count = 0;
    // A long line not yet finished is cut back before the run stops for an
    // interruption; when that cut fails, the set is not the split the count
    // would claim, and the failure is told instead.
    auto stop_interrupted = [&]() {
        if (!out.abandon())
            return write_failure(long_line, out.error());
        return interrupted(line_count);
    };
    for (;;) {
        if (os_interruption() != 0)
            return stop_interrupted();
        Block block = in.next();
        if (block.kind == BlockKind::End)
            break;
        if (block.kind == BlockKind::Interrupted)
            return stop_interrupted();
        if (block.kind == BlockKind::Failed) {
            // A line cut short stays out of its file: what was read of it is
            // not written, and the pieces of a long one already written are
            // cut back. The lines before it are in their files. The read is
            // the first failure, and the one told.
            (void)out.abandon();
            return fatal(ExitStatus::InReadFailed, in_path, in.error());
        }
        if (block.kind == BlockKind::LongPiece) {
            if (!out.is_open()) {
                long_line = bucket_for_line(static_cast<unsigned char>(block.data[0]));
                if (!out.open(long_line.file_name, true)) {
                    if (out.error().reason == Reason::Interrupted)
                        return interrupted(line_count);
                    return open_failure(long_line, out.error());
                }
            }
            if (!store_piece(out, block))
                return write_failure(long_line, out.error());
            if (block.ends_line) {
                if (!out.close())
                    return write_failure(long_line, out.error());
                ++line_count;
            }
            continue;
        }
        // Whole lines: gathered and committed, in parts if they need more
        // runs than the space holds; each part is a block of its own.
        for (std::size_t done = 0; done < block.size;) {
            if (done > 0 && os_interruption() != 0)
                return interrupted(line_count);
            gather_batches(block.data + done, block.size - done, &space->gather, batches.get());
            for (unsigned i = 0; i < batches->count; ++i) {
                ExitStatus status;
                switch (commit(out, batches->batch[i], i == 0, &status)) {
                case Commit::Done:
                    break;
                case Commit::Failed:
                    return status;
                case Commit::Interrupted:
                    return interrupted(line_count);
                }
            }
            line_count += batches->lines;
            done += batches->taken;
        }
    }
    // Everything is read and written: a failure to close the In File
    // loses nothing.
    (void)in.close();
    std::printf("\a\n%" PRId64 " line(s) total\n", line_count);
    return ExitStatus::Ok;
}

void prepare_process()
{
    os_prepare_process();
}

void end_interrupted()
{
    os_end_interrupted();
}
