// The kaltry command against a simulator in its own process, over a
// pseudo-terminal at 38400 baud.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/sim_process.h"
#include "tool/command/command_process.h"

namespace kaltry::command_test {

constexpr const char* kBaud = "38400";

class CommandTest : public ::testing::Test {
protected:
    // Starts kaltry-sim with these options on one pseudo-terminal at kBaud.
    bool StartSimulator(const std::vector<std::string>& options);
    // The kaltry words of a command on the simulator's line: the command,
    // --port, --baud, then `more`.
    std::vector<std::string> On(const std::string& command, const std::vector<std::string>& more) const;
    CommandResult Kaltry(const std::string& command, const std::vector<std::string>& more, int timeoutMs = 30000) {
        return RunCommand(On(command, more), timeoutMs);
    }
    const std::string& Line() const { return sim_.Path(); }

    e2e::SimProcess sim_;
};

// The lines of a text.
std::vector<std::string> Lines(const std::string& text);
// How many lines of a trace are frames the driver sent with that label
// ("Transmit", "ReTransmit"), and with that command.
int SentFrames(const std::string& trace, const std::string& label, const std::string& command);

}  // namespace kaltry::command_test
