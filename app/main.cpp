// The process entry: one source file is split, anything else shows the usage
// screen. The argument is passed on untouched; every problem with it shows up
// as a failure to open the In File.
#include "app/usage.h"
#include "split/split_run.h"

int main(int argc, char** argv)
{
    prepare_process();
    if (argc == 2 && !is_help_switch(argv[1]))
        return static_cast<int>(split_dictionary(argv[1]));
    print_usage();
    return 0;
}
