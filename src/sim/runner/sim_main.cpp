// The simulator program, on every system: parse the options, then run.
#include <cstdio>
#include <string>

#include "sim/runner/run.h"

namespace kaltry::sim {

int SimulatorMain(int argc, char** argv) {
    RunOptions options;
    bool help = false;
    std::string error;
    if (!ParseSimulatorArguments(argc, argv, &options, &help, &error)) {
        std::fprintf(stderr, "kaltry-sim: %s\n(kaltry-sim --help shows the options)\n", error.c_str());
        return kExitUsage;
    }
    if (help) {
        std::fputs(SimulatorUsage(), stdout);
        return kExitStopped;
    }
    return RunSimulator(options);
}

}  // namespace kaltry::sim
