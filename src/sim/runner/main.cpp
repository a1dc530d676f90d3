// kaltry-sim: the controller simulator as its own program.
#include "sim/runner/run.h"

int main(int argc, char** argv) { return kaltry::sim::SimulatorMain(argc, argv); }
