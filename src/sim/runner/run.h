// The real-time runner: the simulator core on serial devices or
// pseudo-terminals, with the answers written at their paced times.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/line.h"

namespace kaltry::sim {

// Exit codes of RunSimulator and SimulatorMain.
constexpr int kExitStopped = 0;  // stopped by a signal or the stop descriptor
constexpr int kExitUsage = 2;    // bad options
constexpr int kExitSystem = 3;   // a device or the system failed

struct RunOptions {
    LineConfig line;                   // every line gets this configuration (and its own state)
    std::vector<std::string> devices;  // one line per existing serial device
    int ptyCount = 0;                  // one line per new pseudo-terminal (after the devices)
    std::vector<std::string> links;    // symbolic links to the pseudo-terminals' slaves, in order
    bool verbose = false;              // every frame and answer on `log`
    bool echo = false;                 // every character the host sends goes straight back (a 2-wire bus)
    bool strictBaud = false;           // pseudo-terminals: no answer while the host's speed is not line.baud
    std::FILE* log = stderr;           // messages; null for none
    std::string answerTimesPath;       // "" for none; see --answer-times
    std::FILE* pathsOut = stdout;      // the path of each line, one a line, once all are ready; null for none
    // Taps of the first line (pseudo-terminals, POSIX only), each made a
    // symbolic link at the path given: `tap` carries a copy of everything
    // both sides write, in the order it crossed the line; `tapCommands`
    // what the host writes, `tapAnswers` what the stations write (as two
    // receive-only adapters on the two wires of an RS-232 line would).
    std::string tap;
    std::string tapCommands;
    std::string tapAnswers;
    int stopFd = -1;            // the run ends when this descriptor becomes readable
    bool handleSignals = true;  // SIGINT and SIGTERM end the run (one run at a time)
    // Called once every line is ready, with the paths in line order.
    void (*onReady)(void* context, const std::vector<std::string>& paths) = nullptr;
    void* readyContext = nullptr;
};

// Runs until stopped. Returns kExitStopped, kExitUsage (nothing to run,
// more links than pseudo-terminals) or kExitSystem with a message on `log`
// naming the device and the cause (cannot open, unplugged, hung up).
int RunSimulator(const RunOptions& options);

// Parses the program's arguments (argv[0] is the program's name) into
// *options. Returns false with a message in *error; *help is set for
// --help and -h.
bool ParseSimulatorArguments(int argc, char** argv, RunOptions* options, bool* help, std::string* error);
const char* SimulatorUsage();

// The program: parse, then run; usage on --help.
int SimulatorMain(int argc, char** argv);

}  // namespace kaltry::sim
