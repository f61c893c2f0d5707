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

namespace {

// Prints the message of a failure, and its reason on standard error, and
// returns its status: the one way a run reports one. name is the file
// concerned, null for a failure that concerns none (no memory).
ExitStatus fatal(ExitStatus status, const char* name, const FileError& why)
{
    os_print(stdout, "\a\nFatal: %s%s%s%s\n", failure_text(status), name != nullptr ? " [" : "",
             name != nullptr ? name : "", name != nullptr ? "]" : "");
    std::fflush(stdout);
    if (name == nullptr) {
        os_print(stderr, "lexicut: %s\n", reason_text(why));
    } else if (why.cut_code != 0) {
        // Both texts may come from one buffer of the system's texts.
        char write_reason[1024];
        std::snprintf(write_reason, sizeof write_reason, "%s", reason_text(why));
        os_print(stderr, "lexicut: %s: %s (its last line, written in part, could not be cut back: %s)\n", name,
                 write_reason, os_error_text(why.cut_code));
    } else {
        os_print(stderr, "lexicut: %s: %s\n", name, reason_text(why));
    }
    return status;
}

const FileError NO_MEMORY = {Reason::System, ENOMEM};

// The files of a block from which the next is read wide: a shuffled list's
// block goes to nearly all of its letters, a sorted list's to one or two.
constexpr unsigned WIDE_FROM_FILES = 16;
// What must be left of the In File for its first wide block: the faults of
// that block's pages cost as much as the commits of some 12 MiB of a
// shuffled list read narrow.
constexpr std::int64_t WIDE_WORTH_FROM = 16 * 0x100000;

// The failure of a file of the set, by what failed and the kind of file.
ExitStatus open_status(const Bucket& bucket)
{
    return bucket.kind == BucketKind::ErrFile ? ExitStatus::ErrOpenFailed : ExitStatus::OutOpenFailed;
}

ExitStatus write_status(const Bucket& bucket)
{
    return bucket.kind == BucketKind::ErrFile ? ExitStatus::ErrWriteFailed : ExitStatus::OutWriteFailed;
}

// The run's large areas come from malloc, which says no by returning null.
// An operator new, even the nothrow one, says no by throwing, and under a
// tight memory limit the throw itself can fail and end the process.
template <class T>
struct DestroyAndFree {
    void operator()(T* p) const
    {
        p->~T();
        std::free(p);
    }
};

template <class T>
using Allocated = std::unique_ptr<T, DestroyAndFree<T>>;

template <class T>
Allocated<T> allocate()
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "malloc aligns no further");
    void* p = std::malloc(sizeof(T));
    return Allocated<T>(p != nullptr ? new (p) T : nullptr);
}

// Where a run stands after a step. What failed, when one did, is the run's
// record of its failure (Failure), kept apart.
enum class Step { GoOn, Done, Interrupted, Failed };

// The failure a run ends with: the one way it is told.
struct Failure {
    ExitStatus status = ExitStatus::Ok;
    const char* name = nullptr;  // the file concerned, null for none
    FileError why;
};

// What goes to one file in one go: a block's batch for that file, or a
// piece of a long line. A commit of the file begins with the first part
// while none is open, and ends with the part that ends it.
struct Part {
    const char* data;
    std::size_t size;
    unsigned char first_byte;  // names the file, when the part begins a commit
    bool bare_lf;              // it ends in an LF that has no CR: one goes in
    bool ends_commit;
    std::int64_t lines;        // added to the run's count once its commit ends
};

// A block's batch for one file, a whole commit; with the last batch of a
// gathering go the lines of all of them, which the set holds once it is in.
Part batch_part(const Batch& batch, std::int64_t lines)
{
    return {batch.data, batch.size, batch.first_byte, false, true, lines};
}

// A piece of a line longer than the buffer: the commit of the line's file
// ends with the piece that ends the line, which counts it. The LF of that
// piece gets its CR when it has none.
Part long_line_part(const Block& piece)
{
    const std::size_t n = piece.size;
    const bool bare = n > 0 && piece.data[n - 1] == LF && (n > 1 ? piece.data[n - 2] != CR : !piece.after_cr);
    const unsigned char first = n > 0 ? static_cast<unsigned char>(piece.data[0]) : LF;
    return {piece.data, n, first, bare, piece.ends_line, piece.ends_line ? 1 : 0};
}

// One run: the In File, the one commit open at a time, the lines counted.
// Too large for the stack of every platform: taken from the heap, once.
class Run {
public:
    // Takes the run's space and opens the In File.
    Step start(const char* in_path);
    // Reads the next block of the In File and commits it.
    Step next();
    // Ends the run after its last step: cuts back a line left unfinished,
    // prints the count or the failure, and returns the status.
    ExitStatus finish(Step last, RunEnd end);

private:
    Step lines(const Block& block);
    Step commit(const Part& part, bool interruptible);
    // Records what failed; the step is Failed.
    Step fail(ExitStatus status, const char* name, const FileError& why);

    const char* in_path_ = nullptr;
    BlockReader in_;
    TextAppender out_;
    Allocated<Batches> batches_;
    Bucket bucket_ = {};  // of the commit open, or of the last one
    std::int64_t line_count_ = 0;
    Failure failure_;
    unsigned many_files_ = 0;  // the blocks in a row that went to many files
    bool wide_paid_ = false;   // a wide block has been read: its pages are in
    // Last, so that the small members share a page with the reader's and
    // the gathering's own, and the room for copies ends the run's space: a
    // small run touches none of its far end.
    GatherSpace gather_;
};

Step Run::fail(ExitStatus status, const char* name, const FileError& why)
{
    failure_ = {status, name, why};
    return Step::Failed;
}

Step Run::start(const char* in_path)
{
    in_path_ = in_path;
    prepare_gather_space(&gather_);
    if (!in_.open(in_path)) {
        if (in_.error().reason == Reason::Interrupted)
            return Step::Interrupted;
        return fail(ExitStatus::InOpenFailed, in_path, in_.error());
    }
    batches_ = allocate<Batches>();
    if (!batches_)
        return fail(ExitStatus::NoMemory, nullptr, NO_MEMORY);
    return Step::GoOn;
}

Step Run::next()
{
    if (os_interruption() != 0)
        return Step::Interrupted;
    Block block = in_.next();
    switch (block.kind) {
    case BlockKind::Lines:
        return lines(block);
    case BlockKind::LongPiece:
        // The first piece opens the commit of the line's file, which stays
        // open across the reads that bring the rest.
        return commit(long_line_part(block), true);
    case BlockKind::Failed:
        if (in_.error().reason == Reason::Interrupted)
            return Step::Interrupted;
        return fail(ExitStatus::InReadFailed, in_path_, in_.error());
    case BlockKind::End:
        break;
    }
    return Step::Done;
}

// Whole lines: gathered and committed, in parts if they need more runs
// than the space holds; each part is a block of its own.
Step Run::lines(const Block& block)
{
    for (std::size_t done = 0; done < block.size;) {
        if (done > 0 && os_interruption() != 0)
            return Step::Interrupted;
        gather_batches(block.data + done, block.size - done, &gather_, batches_.get());
        for (unsigned i = 0; i < batches_->count; ++i) {
            const Batch& batch = batches_->batch[i];
            // The part's lines are all in the set once its last batch is.
            bool last = i + 1 == batches_->count;
            Step s = commit(batch_part(batch, last ? batches_->lines : 0), i == 0);
            if (s != Step::GoOn)
                return s;
        }
        done += batches_->taken;
    }
    // After two blocks in a row that went to many files the next is read
    // wide: each commit then takes four times the lines. One that went to
    // few is read narrow. The first touch of each page of the wide block
    // and of its copies costs a fault (some 1.8 ms here for a shuffled
    // list), which a sorted list, whose head alone goes to many files, does
    // not pay, nor an In File with too little left for fewer commits to
    // make up for it.
    many_files_ = batches_->count >= WIDE_FROM_FILES ? many_files_ + 1 : 0;
    const std::int64_t left = in_.left_to_read();
    if (many_files_ >= 2 && !wide_paid_ && (left < 0 || left >= WIDE_WORTH_FROM))
        wide_paid_ = true;
    in_.read_wide(many_files_ >= 2 && wide_paid_);
    return Step::GoOn;
}

// The one way bytes go to the set: opens the file the part begins, stores
// the part, and ends the commit with the part that ends it.
Step Run::commit(const Part& part, bool interruptible)
{
    if (!out_.is_open()) {
        bucket_ = bucket_for_line(part.first_byte);
        if (!out_.open(bucket_.file_name, interruptible)) {
            if (out_.error().reason == Reason::Interrupted)
                return Step::Interrupted;
            return fail(open_status(bucket_), bucket_.file_name, out_.error());
        }
    }
    std::size_t n = part.bare_lf ? part.size - 1 : part.size;
    bool stored = out_.store(part.data, n) && (!part.bare_lf || out_.store("\r\n", 2));
    if (!stored || (part.ends_commit && !out_.close()))
        return fail(write_status(bucket_), bucket_.file_name, out_.error());
    if (part.ends_commit)
        line_count_ += part.lines;
    return Step::GoOn;
}

ExitStatus Run::finish(Step last, RunEnd end)
{
    switch (last) {
    case Step::GoOn:
    case Step::Done:
        break;
    case Step::Interrupted:
        // When the cut back of an unfinished long line fails, the set is
        // not the split the count would claim: the failure is told instead.
        if (!out_.abandon())
            return fatal(write_status(bucket_), bucket_.file_name, out_.error());
        os_print(stdout, "\a\nInterrupted: %" PRId64 " line(s) total\n", line_count_);
        return ExitStatus::Interrupted;
    case Step::Failed:
        // A line cut short by a failed read stays out of its file: the
        // pieces of a long one already written are cut back. The first
        // failure is the one told.
        (void)out_.abandon();
        return fatal(failure_.status, failure_.name, failure_.why);
    }
    // Everything is read and written: a failure to close the In File
    // loses nothing.
    if (end == RunEnd::Tidy)
        (void)in_.close();
    os_print(stdout, "\a\n%" PRId64 " line(s) total\n", line_count_);
    return ExitStatus::Ok;
}

// The run left to the exit: held here, it stays reachable. Volatile, so
// that the store that keeps it is not dropped as never read.
Run* volatile left_to_exit = nullptr;

}  // namespace

ExitStatus split_dictionary(const char* in_path, RunEnd end)
{
    auto run = allocate<Run>();
    if (!run)
        return fatal(ExitStatus::NoMemory, nullptr, NO_MEMORY);
    Step s = run->start(in_path);
    while (s == Step::GoOn)
        s = run->next();
    ExitStatus status = run->finish(s, end);
    if (end == RunEnd::LeftToExit)
        left_to_exit = run.release();
    return status;
}

void prepare_process()
{
    os_prepare_process();
}

void end_interrupted()
{
    os_end_interrupted();
}
