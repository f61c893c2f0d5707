// The split run: every line of the In File appended to its file of the ABC
// set in the current working directory.
#ifndef LEXICUT_SPLIT_SPLIT_RUN_H
#define LEXICUT_SPLIT_SPLIT_RUN_H

#include "split/exit_status.h"

#include <cstddef>

constexpr std::size_t LINE_BUFFER_SIZE = 0x100000;

// Splits the In File at in_path, printing the closing count or the one fatal
// message on standard output.
ExitStatus split_dictionary(const char* in_path);

// The process-wide settings that the run's file calls rely on; called once
// by the entry, before the run.
void prepare_process();

#endif
