// Runs a fuzz target over the files of its corpus, so that an ordinary
// build checks every seed without libFuzzer. Arguments: files or folders.
#include "file_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Defined by the fuzz target linked with this main. The targets abort on a mismatch, so the loop
// below ignores the return value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "cannot find %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            inputs.push_back(argv[i]);
            continue;
        }
        DIR* d = opendir(argv[i]);
        // Skipping names that begin with a dot drops "." and ".." along with hidden files;
        // subfolders are not descended into.
        while (struct dirent* e = d != nullptr ? readdir(d) : nullptr)
            if (e->d_name[0] != '.')
                inputs.push_back(std::string(argv[i]) + "/" + e->d_name);
        if (d != nullptr)
            closedir(d);
    }
    // readdir promises no order, so sorting the full paths keeps the replay order the same from
    // run to run.
    std::sort(inputs.begin(), inputs.end());
    // An empty corpus counts as a failure, or a run that checked nothing would pass.
    if (inputs.empty()) {
        std::fprintf(stderr, "no input\n");
        return 1;
    }
    for (const std::string& path : inputs) {
        std::string bytes = file_bytes(path);
        // Printed before the call, so that when the target aborts the last such line names the
        // input at fault.
        std::fprintf(stderr, "%s: %zu bytes\n", path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs, all as the model says\n", inputs.size());
    return 0;
}
