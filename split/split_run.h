// The split run: every line of the In File appended to its file of the ABC
// set in the current working directory.
#ifndef LEXICUT_SPLIT_SPLIT_RUN_H
#define LEXICUT_SPLIT_SPLIT_RUN_H

#include "split/exit_status.h"

// What the end of a run gives back. The process's exit gives back its
// memory and closes its files in any case: the tool, which exits next,
// leaves them to it (what is left stays reachable, so a leak checker sees
// nothing lost); a run inside a longer-lived process tidies up.
enum class RunEnd { Tidy, LeftToExit };

// Splits the In File at in_path, printing the closing count or the one fatal
// message on standard output, and the reason of a failure on standard error.
ExitStatus split_dictionary(const char* in_path, RunEnd end = RunEnd::Tidy);

// The process-wide settings that the run's file calls rely on, its
// interruptions among them; called once by the entry, before the run.
void prepare_process();

// Ends the process as the interruption that stopped the run would have
// ended it; called by the entry when the run returns Interrupted.
void end_interrupted();

#endif
