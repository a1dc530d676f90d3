// The command line of `kaltry monitor` (its own parser: the monitor takes
// one or two --port and options no other command has).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/options.h"

namespace kaltry::tool {

struct MonitorOptions {
    std::vector<std::string> ports;  // one (both directions) or two (one each) tapped devices
    std::vector<std::string> usb;    // --usb SERIAL: tapped adapters by serial number, after the --port ones
    std::string replay;              // --replay FILE.pcapng instead of devices
    std::string capture;             // --capture FILE.pcapng
    uint32_t baud = 9600;
    int dataBits = 8;
    char parity = 'n';
    int stopBits = 1;
    bool trace = false;
    std::vector<int> stations;          // --station filter of the trace and the records; empty: all
    std::vector<std::string> commands;  // --command filter ("WRD", ...); empty: all
    OutputFormat format = OutputFormat::kTable;
    double gapMs = 10.0;          // --gap: a longer gap between two characters of a frame is flagged
    double timeoutMs = 1000.0;    // --timeout: a command unanswered this long has timed out
    double durationSeconds = -1;  // --duration: stop after
    bool help = false;
    std::string helpText;
};

// argv[first] is "monitor". False with a message in *error.
bool ParseMonitorArguments(int argc, char** argv, int first, MonitorOptions* options, std::string* error);

// The monitor's usage.
std::string MonitorUsage();

}  // namespace kaltry::tool
