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

#endif
