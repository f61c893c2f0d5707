// The help switches and the usage screen.
#ifndef LEXICUT_APP_USAGE_H
#define LEXICUT_APP_USAGE_H

// True for "?", "/?", "-?", and "/h" or "-h" in either case, as the whole
// argument.
bool is_help_switch(const char* arg);

// Prints the usage screen on standard output.
void print_usage();

#endif
