// The result of a run, which is also the process's exit status. Where exit
// statuses are 8 bits wide, -1 ... -7 read as 255 ... 249. An interrupted
// run ends as the interruption would have ended it; Interrupted is what the
// run returns to say so.
#ifndef LEXICUT_SPLIT_EXIT_STATUS_H
#define LEXICUT_SPLIT_EXIT_STATUS_H

enum class ExitStatus : int {
    Ok = 0,
    NoMemory = -1,
    InOpenFailed = -2,
    ErrOpenFailed = -3,
    ErrWriteFailed = -4,
    OutOpenFailed = -5,
    OutWriteFailed = -6,
    InReadFailed = -7,
    Interrupted = 130,
};

// What the fatal message of a failure says after "Fatal: ", before the name
// of the file concerned; null for Ok and Interrupted, which are no failure.
constexpr const char* failure_text(ExitStatus status)
{
    // No default: -Wswitch names a status added above and left out here.
    switch (status) {
    case ExitStatus::NoMemory:
        return "Not enough memory";
    case ExitStatus::InOpenFailed:
        return "Can't Open In File";
    case ExitStatus::ErrOpenFailed:
        return "Can't Open Err File";
    case ExitStatus::ErrWriteFailed:
        return "Can't Write to Err File";
    case ExitStatus::OutOpenFailed:
        return "Can't Open Out File";
    case ExitStatus::OutWriteFailed:
        return "Can't Write to Out File";
    case ExitStatus::InReadFailed:
        return "Can't Read In File";
    case ExitStatus::Ok:
    case ExitStatus::Interrupted:
        break;
    }
    return nullptr;
}

#endif
