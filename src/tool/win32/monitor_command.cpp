// kaltry monitor is for Linux: it reads tapped serial devices with the
// system's timestamps and low-latency mode, and the simulator's taps are
// pseudo-terminals.
#include <cstdio>

#include "tool/commands.h"
#include "tool/status_names.h"

namespace kaltry::tool {

int RunMonitor(int, char**, int) {
    std::fputs(
        "kaltry: monitor runs on Linux only: run it there on the tapped adapters (kaltry monitor --port "
        "/dev/ttyUSB1), or copy a capture made there and read it with Wireshark\n",
        stderr);
    return kExitUsage;
}

}  // namespace kaltry::tool
