/*
 * Starts the simulator for the command tests, builds command lines that reach it, and picks its
 * traces apart. StartSimulator has to succeed before On is used, since On takes the path of the
 * line from the running simulator.
 */
#include "tool/command/command_fixture.h"

#include <sstream>

namespace kaltry::command_test {

bool CommandTest::StartSimulator(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"--baud", kBaud, "--turnaround", "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::string error;
    bool started = sim_.Start(1, arguments, 10000, &error);
    // The failure is recorded here and also returned, so a test can stop early.
    EXPECT_TRUE(started) << error;
    return started;
}

std::vector<std::string> CommandTest::On(const std::string& command, const std::vector<std::string>& more) const {
    std::vector<std::string> words = {command, "--port", sim_.Path(), "--baud", kBaud};
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

int SentFrames(const std::string& trace, const std::string& label, const std::string& command) {
    int count = 0;
    for (const std::string& line : Lines(trace)) {
        size_t at = line.find("-> " + label + " ");
        // The command is looked for only from the label onwards, and a line counts once however
        // often it matches.
        if (at != std::string::npos && line.find("010" + command, at) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace kaltry::command_test
