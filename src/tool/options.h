// The kaltry command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaltry::tool {

struct ToolOptions {
    std::string command = "demo";        // the first word that is not an option
    std::vector<std::string> arguments;  // the words after it
    std::string port;                    // --port DEVICE
    std::vector<int> stations;           // --station N[,N...]
    std::string library;                 // --library PATH
    std::string ini;                     // --ini FILE
    uint32_t baud = 9600;
    int dataBits = 8;
    char parity = 'n';                   // n, o, e
    int stopBits = 1;
    int timeoutMs = -1;                  // --timeout MS: the driver's response time-out
    int retries = -1;                    // --retries N
    bool trace = false;
    bool stats = false;                  // --stats: the port statistics at the end
    bool clear = false;                  // stats: restart the counters after reading them
    int count = -1;                      // scan: cycles
    double durationSeconds = -1;         // scan: how long
    int intervalMs = 500;                // scan: from the end of one cycle to the next
    bool verbose = false;
    bool help = false;
};

// Parses argv (argv[0] is the program). The words after "sim" are left to
// the simulator: *simulatorArgument is the index of "sim" in argv, else 0.
bool ParseToolArguments(int argc, char** argv, ToolOptions* options, int* simulatorArgument, std::string* error);
const char* ToolUsage();

// The channelSettings word for the line options; false when the
// combination has none.
bool LineSettingsWord(const ToolOptions& options, uint16_t* word, std::string* error);

// Where libkaltry.so is: --library, $KALTRY_LIBRARY, beside the program,
// ../driver/ beside the program (the build tree), then the path of the
// build the program came from. *tried lists the places looked at.
std::string FindDriverLibrary(const ToolOptions& options, std::string* tried);

}  // namespace kaltry::tool
