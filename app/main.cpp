// The process entry: one source file is split, anything else shows the usage
// screen. The argument is passed on untouched; every problem with it shows up
// as a failure to open the In File.
#include "app/usage.h"
#include "split/split_run.h"

int main(int argc, char** argv)
{
    prepare_process();
    if (argc == 2 && !is_help_switch(argv[1])) {
        ExitStatus status = split_dictionary(argv[1]);
        if (status == ExitStatus::Interrupted)
            end_interrupted();
        return static_cast<int>(status);
    }
    print_usage();
    return 0;
}
