// The soak's command line.
#pragma once

#include <cstdint>
#include <string>

namespace kaltry::soak {

struct Options {
    uint32_t seed = 0;      // 0: from the clock (the seed used is printed)
    double durationS = 20;  // seconds of traffic
    int lines = 32;
    int threads = 6;
    int outstanding = 4;  // requests with the driver per line, at most
    int timeoutMs = 150;  // the driver's response time-out
    std::string library;  // the driver library
    // What the host does besides reads and writes. Each can be left out
    // (--no-...) to find which one a fault needs.
    bool flush = true;
    bool removeUnits = true;
    bool lockedCancel = true;  // cancels from a completion routine of the same port
    bool freeCancel = true;    // cancels from host threads
    bool statistics = true;
    bool traceHook = true;
    bool lifecycle = true;              // close and reopen ports
    bool concurrentLifecycle = true;    // opens and closes of several ports at once
    bool reuseRecords = true;           // a reopen hands the driver the same record again
    bool lifecycleInCompletion = true;  // a timed-out read's completion restarts its line
    bool crossPort = true;              // completion routines submit to other ports
    bool strict = true;  // a flush leaves nothing with the driver; a cancel under the lock finds what is queued
    bool completionDriven = false;  // the frames/s figure instead of the soak
    int stallMs = 0;                // a call into the driver longer than this is a deadlock (0: from the time-out)
    bool stallBacktrace = false;    // on a deadlock, print every thread's stack with gdb before exiting
};

// Parses the command line; false (with the message to print and the exit
// code in *exitCode) when the program should end at once.
bool ParseOptions(int argc, char** argv, Options* options, int* exitCode);

}  // namespace kaltry::soak
