// The kaltry subcommands. Each returns the program's exit code.
#pragma once

#include "tool/options.h"

namespace kaltry::tool {

int RunRead(const ToolOptions& options);
int RunWrite(const ToolOptions& options);
int RunInfo(const ToolOptions& options);
int RunStats(const ToolOptions& options);
int RunScan(const ToolOptions& options);
int RunDemo(const ToolOptions& options);
int RunPorts(const ToolOptions& options);
int RunDiscover(const ToolOptions& options);
// argv[first] is "sim"; the rest are the simulator's options.
int RunSim(int argc, char** argv, int first);
// argv[first] is "monitor"; the rest are the monitor's options.
int RunMonitor(int argc, char** argv, int first);

}  // namespace kaltry::tool
