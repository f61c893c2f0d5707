// Each line is appended through an appender of its own: open, append, close,
// and only then is the next line read, so a run that stops leaves every line
// before it complete in its file.
//
// A line is handled by its length, so NUL bytes inside it are written like
// any other. A line longer than the line buffer reaches the run in pieces;
// they all go through the one appender of the line's first byte, and the
// line counts once. A failure to read the In File, or one that shows only
// when a file is closed, is fatal like any other: nothing goes unreported.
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

const char* open_failure_format(BucketKind kind)
{
    return kind == BucketKind::ErrFile ? "\a\nFatal: Can't Open Err File [%s]\n"
                                       : "\a\nFatal: Can't Open Out File [%s]\n";
}

const char* write_failure_format(BucketKind kind)
{
    return kind == BucketKind::ErrFile ? "\a\nFatal: Can't Write to Err File [%s]\n"
                                       : "\a\nFatal: Can't Write to Out File [%s]\n";
}

ExitStatus open_failure(BucketKind kind)
{
    return kind == BucketKind::ErrFile ? ExitStatus::ErrOpenFailed : ExitStatus::OutOpenFailed;
}

ExitStatus write_failure(BucketKind kind)
{
    return kind == BucketKind::ErrFile ? ExitStatus::ErrWriteFailed : ExitStatus::OutWriteFailed;
}

ExitStatus read_failure(LineReader& in, const char* in_path)
{
    in.close();
    std::printf("\a\nFatal: Can't Read In File [%s]\n", in_path);
    return ExitStatus::InReadFailed;
}

// Appends the line in line[0, length), and the rest of it while the reader
// says it goes on, to the file of its first byte. *result is what the last
// read returned.
ExitStatus pour_line(LineReader& in, const char* in_path, char* line, std::size_t length, ReadResult* result)
{
    Bucket bucket = bucket_for_line(static_cast<unsigned char>(line[0]));
    LineAppender out;
    if (!out.open(bucket.file_name)) {
        in.close();
        std::printf(open_failure_format(bucket.kind), bucket.file_name);
        return open_failure(bucket.kind);
    }
    for (;;) {
        if (!out.append_line(line, length)) {
            in.close();
            out.close();
            std::printf(write_failure_format(bucket.kind), bucket.file_name);
            return write_failure(bucket.kind);
        }
        if (*result != ReadResult::Partial)
            break;
        *result = in.read_line(line, LINE_BUFFER_SIZE, &length);
        if (*result == ReadResult::End)
            break;
    }
    if (!out.close()) {
        in.close();
        std::printf(write_failure_format(bucket.kind), bucket.file_name);
        return write_failure(bucket.kind);
    }
    if (*result == ReadResult::Failed)
        return read_failure(in, in_path);
    return ExitStatus::Ok;
}

}  // namespace

ExitStatus split_dictionary(const char* in_path)
{
    std::unique_ptr<char[]> line(new (std::nothrow) char[LINE_BUFFER_SIZE]);
    if (!line) {
        std::printf("\a\nFatal: Not enough memory\n");
        return ExitStatus::NoMemory;
    }
    LineReader in;
    if (!in.open(in_path)) {
        std::printf("\a\nFatal: Can't Open In File [%s]\n", in_path);
        return ExitStatus::InOpenFailed;
    }
    std::int64_t line_count = 0;
    for (;;) {
        std::size_t length;
        ReadResult result = in.read_line(line.get(), LINE_BUFFER_SIZE, &length);
        if (result == ReadResult::End)
            break;
        if (result == ReadResult::Failed && length == 0)
            return read_failure(in, in_path);
        ExitStatus status = pour_line(in, in_path, line.get(), length, &result);
        if (status != ExitStatus::Ok)
            return status;
        ++line_count;
    }
    in.close();
    line.reset();
    std::printf("\a\n%" PRId64 " line(s) total\n", line_count);
    return ExitStatus::Ok;
}

void prepare_process()
{
    os_prepare_process();
}
