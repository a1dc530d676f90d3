// sim: the controller simulator, as the kaltry-sim program runs it.
#include "sim/runner/run.h"
#include "tool/commands.h"

namespace kaltry::tool {

int RunSim(int argc, char** argv, int first) {
    // "sim" takes the place of the program's name.
    return kaltry::sim::SimulatorMain(argc - first, argv + first);
}

}  // namespace kaltry::tool
