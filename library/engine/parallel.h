// vxe_run on several threads: each worker is a job of its own over the same
// archive that takes entries in turn; their events are kept per entry and
// given on the caller's thread in the archive's order.
#pragma once
#include <string>
#include <vector>

#include "library/engine/vorpex_engine.h"

namespace vorpex::engine {

struct ParallelRun {
    std::string path;  // the archive
    int type = 0;
    std::vector<std::string> passwords;
    int mode = VXE_RUN_TEST;
    std::string root;  // names are given below it; the target when extracting
    std::string mask;  // never empty
    unsigned flags = 0;
    const vxe_events* events = nullptr;
    int threads = 1;
    bool chosen = false;  // threads asked for by number, not one per core
};

// What RunParallel answers when the run must keep to one thread.
inline constexpr int kOneThread = -1;

// Runs as vxe_run does and answers what it answers; kOneThread when the
// run cannot be shared out in order (another format, data mode, a mask
// without wildcards, one thread). error: the text of a failure outside the run.
int RunParallel(const ParallelRun& run, std::string& error);

}  // namespace vorpex::engine
