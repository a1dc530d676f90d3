// read and write send their frames back to back unless --paced is given,
// and show a progress line only on a terminal, in the table format: the
// command as its own process, on a pipe and on a pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

class BackToBackCommand : public CommandTest {};

// The trace's times (seconds, at the start of each frame line) of each
// frame sent and of the answer before it: how long each frame waited after
// the exchange before it ended.
std::vector<double> WaitsAfterAnswers(const std::string& trace) {
    std::vector<double> waits;
    double answeredAt = -1;
    for (const std::string& line : Lines(trace)) {
        double at = std::strtod(line.c_str(), nullptr);
        if (line.find("<- OK RESPONSE") != std::string::npos) answeredAt = at;
        if (line.find("-> Transmit") != std::string::npos && line.find("WRDD0003") == std::string::npos) {
            if (answeredAt >= 0) waits.push_back(at - answeredAt);
            answeredAt = -1;
        }
    }
    return waits;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// A read of 20 blocks: back to back, each frame follows the answer before
// it at once (a poll tick would leave 80 ms at this line's speed); with
// --paced each waits for the tick. The values are the same either way.
TEST_F(BackToBackCommand, FramesFollowTheAnswersUnlessPaced) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"}));
    CommandResult eager = Kaltry("read", {"--trace", "D0", "320"});
    CommandResult paced = Kaltry("read", {"--trace", "--paced", "D0", "320"});
    ASSERT_TRUE(eager.exited && paced.exited);
    ASSERT_EQ(eager.exitCode, 0) << eager.err;
    ASSERT_EQ(paced.exitCode, 0) << paced.err;
    std::vector<double> eagerWaits = WaitsAfterAnswers(eager.out);
    std::vector<double> pacedWaits = WaitsAfterAnswers(paced.out);
    // The first read follows the probe's answer: it was handed over to an
    // idle port, and waits for the tick in both modes.
    ASSERT_EQ(eagerWaits.size(), 20u) << eager.out;
    ASSERT_EQ(pacedWaits.size(), 20u) << paced.out;
    EXPECT_LT(Median(eagerWaits), 0.030) << eager.out;
    EXPECT_GT(*std::min_element(pacedWaits.begin(), pacedWaits.end()), 0.040) << paced.out;
    // The table of values, the trace lines left out, is the same.
    auto values = [](const std::string& out) {
        std::string kept;
        for (const std::string& line : Lines(out)) {
            if (line.rfind("D", 0) == 0 || line.find(" D") == 0) kept += line + "\n";
        }
        return kept;
    };
    EXPECT_EQ(values(eager.out), values(paced.out));
}

// A write of many blocks back to back, read back.
TEST_F(BackToBackCommand, AWriteOfManyBlocksReadsBack) {
    ASSERT_TRUE(StartSimulator({"--stations", "1"}));
    std::vector<std::string> words = {"D100"};
    for (int i = 0; i < 100; ++i) words.push_back(std::to_string(1000 + i));
    CommandResult write = Kaltry("write", words);
    ASSERT_TRUE(write.exited);
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_EQ(write.out, "wrote 100 word(s) from D100 at station 1 on " + Line() + "\n");
    CommandResult read = Kaltry("read", {"--format", "csv", "--view", "unsigned", "D100", "100"});
    ASSERT_TRUE(read.exited);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::vector<std::string> rows = Lines(read.out);
    ASSERT_EQ(rows.size(), 101u) << read.out;
    EXPECT_NE(rows[1].find(",D100,1000,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[100].find(",D199,1099,"), std::string::npos) << rows[100];
}

// Output to a pipe, or in CSV or JSON: no progress line.
TEST_F(BackToBackCommand, NoProgressLineOffATerminal) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"}));
    for (const char* format : {"table", "csv", "json"}) {
        SCOPED_TRACE(format);
        CommandResult read = Kaltry("read", {"--format", format, "D0", "400"});
        ASSERT_TRUE(read.exited);
        ASSERT_EQ(read.exitCode, 0) << read.err;
        EXPECT_EQ(read.out.find("blocks/s"), std::string::npos);
        EXPECT_EQ(read.out.find('\r'), std::string::npos);
        EXPECT_EQ(read.err.find("blocks/s"), std::string::npos);
    }
}

// The command with its standard output on a pseudo-terminal: everything it
// wrote there, within a bound (then it is killed, and exited is false).
struct TerminalRun {
    bool exited = false;
    int exitCode = -1;
    std::string screen;
};

TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, int timeoutMs) {
    TerminalRun run;
    std::vector<std::string> words = {KALTRY_COMMAND_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int master = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    bool closed = false;
    while (!closed) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd waiting{master, POLLIN, 0};
        if (poll(&waiting, 1, left) <= 0) continue;
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            closed = true;  // the child closed the terminal (EIO): it is ending
        } else {
            run.screen.append(buffer, static_cast<size_t>(got));
        }
    }
    // Past the bound the command is killed; once it has closed its terminal
    // it is ending, and is waited for.
    if (!closed) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    if (!closed) return run;
    run.exited = WIFEXITED(status);
    run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

// On a terminal, a read of 50 blocks draws the progress line (blocks done
// of the total, the rate) and wipes it before the values; a read of one
// block, CSV, and --trace draw none.
TEST_F(BackToBackCommand, AProgressLineOnATerminal) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"}));
    TerminalRun many = RunOnTerminal(On("read", {"D0", "800"}), 60000);
    ASSERT_TRUE(many.exited);
    EXPECT_EQ(many.exitCode, 0) << many.screen;
    EXPECT_NE(many.screen.find("/50 blocks"), std::string::npos) << many.screen;
    EXPECT_NE(many.screen.find("blocks/s"), std::string::npos);
    EXPECT_NE(many.screen.find("read D0 800  ["), std::string::npos);
    // Wiped: the last progress line is followed by a line of blanks as wide
    // as the terminal (less its last column) between two returns.
    size_t last = many.screen.rfind("blocks/s");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(many.screen.find("\r" + std::string(99, ' ') + "\r", last), std::string::npos);
    EXPECT_NE(many.screen.find("D799", last), std::string::npos) << "the values come after the line";

    const std::vector<std::vector<std::string>> quiet = {
        {"D0", "16"}, {"--format", "csv", "D0", "400"}, {"--trace", "D0", "400"}};
    for (const std::vector<std::string>& more : quiet) {
        SCOPED_TRACE(more.front());
        TerminalRun run = RunOnTerminal(On("read", more), 60000);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 0) << run.screen;
        EXPECT_EQ(run.screen.find("blocks/s"), std::string::npos);
    }
}

}  // namespace
}  // namespace kaltry::command_test
