// One loop reads the lines and holds the appender of the current file of the
// set. Consecutive lines that go to the same file and are already in the
// read buffer go out through one open of it, in as few writes as the buffer
// allows; the file is closed when the next line goes elsewhere, and before
// every read of the In File. So at most the In File and one file of the set
// are open, lines reach the disk in the order of the In File, a run that
// stops leaves the split of a prefix of it, and a line that came through a
// pipe is in its file before the run waits for more.
//
// A line is handled by its length, so NUL bytes inside it are written like
// any other. A line longer than the line buffer reaches the run in pieces;
// they all go through the one appender of the line's first byte, whose file
// stays open across the reads that bring them, and the line counts once. A
// failure to read the In File, or one that shows only when a file is closed,
// is fatal like any other: nothing goes unreported.
#include "split/split_run.h"

#include "split/bucket_rule.h"
#include "split/line_stream.h"
#include "textfile/os_file.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

namespace {

struct Fatal {
    ExitStatus status;
    const char* format;  // "%s" takes the name of the file concerned
};

constexpr Fatal FATALS[] = {
    {ExitStatus::NoMemory, "\a\nFatal: Not enough memory\n"},
    {ExitStatus::InOpenFailed, "\a\nFatal: Can't Open In File [%s]\n"},
    {ExitStatus::ErrOpenFailed, "\a\nFatal: Can't Open Err File [%s]\n"},
    {ExitStatus::ErrWriteFailed, "\a\nFatal: Can't Write to Err File [%s]\n"},
    {ExitStatus::OutOpenFailed, "\a\nFatal: Can't Open Out File [%s]\n"},
    {ExitStatus::OutWriteFailed, "\a\nFatal: Can't Write to Out File [%s]\n"},
    {ExitStatus::InReadFailed, "\a\nFatal: Can't Read In File [%s]\n"},
};

// Prints the message of a failure and returns its status: the one way a run
// reports one.
ExitStatus fatal(ExitStatus status, const char* name)
{
    for (const Fatal& f : FATALS)
        if (f.status == status)
            std::printf(f.format, name);
    return status;
}

// The status of a failure on a file of the set, by what failed and the kind
// of file.
ExitStatus open_failure(const Bucket& bucket)
{
    return bucket.kind == BucketKind::ErrFile ? ExitStatus::ErrOpenFailed : ExitStatus::OutOpenFailed;
}

ExitStatus write_failure(const Bucket& bucket)
{
    return bucket.kind == BucketKind::ErrFile ? ExitStatus::ErrWriteFailed : ExitStatus::OutWriteFailed;
}

}  // namespace

ExitStatus split_dictionary(const char* in_path)
{
    std::unique_ptr<char[]> line(new (std::nothrow) char[LINE_BUFFER_SIZE]);
    if (!line)
        return fatal(ExitStatus::NoMemory, "");
    // The streams hold their buffers, too large to sit on the stack of every
    // platform; they are taken once, like the line buffer.
    std::unique_ptr<LineReader> in(new (std::nothrow) LineReader);
    std::unique_ptr<LineAppender> out(new (std::nothrow) LineAppender);
    if (!in || !out)
        return fatal(ExitStatus::NoMemory, "");
    if (!in->open(in_path))
        return fatal(ExitStatus::InOpenFailed, in_path);

    Bucket bucket = {};        // of the file out has open
    unsigned file = 0;         // its file_number
    bool in_a_line = false;    // the last piece was not the end of its line
    std::int64_t line_count = 0;
    for (;;) {
        // The group ends before a read that may wait, unless a long line is
        // still coming in.
        if (out->is_open() && !in_a_line && !in->has_line_in_hand() && !out->close())
            return fatal(write_failure(bucket), bucket.file_name);
        std::size_t length;
        ReadResult result = in->read_line(line.get(), LINE_BUFFER_SIZE, &length);
        if (result == ReadResult::End) {
            line_count += in_a_line;
            break;
        }
        if (result == ReadResult::Failed) {
            // A line cut short stays out of its file: what was read of it is
            // not written, and the pieces of a long one already written are
            // cut back. The lines before it are complete in their files.
            if (in_a_line)
                out->abandon();
            out->close();
            return fatal(ExitStatus::InReadFailed, in_path);
        }
        if (!in_a_line) {
            unsigned next = file_number(static_cast<unsigned char>(line[0]));
            if (out->is_open() && next != file && !out->close())
                return fatal(write_failure(bucket), bucket.file_name);
            if (!out->is_open()) {
                file = next;
                bucket = bucket_for_line(static_cast<unsigned char>(line[0]));
                if (!out->open(bucket.file_name))
                    return fatal(open_failure(bucket), bucket.file_name);
            }
        }
        if (!out->append_line(line.get(), length))
            return fatal(write_failure(bucket), bucket.file_name);
        in_a_line = result == ReadResult::Partial;
        line_count += !in_a_line;
    }
    if (out->is_open() && !out->close())
        return fatal(write_failure(bucket), bucket.file_name);
    in->close();
    line.reset();
    std::printf("\a\n%" PRId64 " line(s) total\n", line_count);
    return ExitStatus::Ok;
}

void prepare_process()
{
    os_prepare_process();
}
