// The driver's rules as the command handles them, seen from outside: the
// first frame after the open, the retries, the block limits, Ctrl-C and
// the line held for one command.
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

class LineRules : public CommandTest {};

// --retries N: N retransmissions of an unanswered frame, and an answering
// station is read with any N, 0 included.
TEST_F(LineRules, RetriesCountRetransmissionsOnly) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"}));
    struct RetryCase {
        const char* retries;
        const char* station;
        int exitCode;
        int retransmissions;  // of the probe
    };
    const RetryCase cases[] = {
        {"0", "1", 0, 0}, {"1", "1", 0, 0}, {"3", "1", 0, 0}, {"0", "7", 1, 0}, {"1", "7", 1, 1}, {"3", "7", 1, 3},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(std::string("--retries ") + c.retries + " --station " + c.station);
        CommandResult result =
            // A short time-out where nothing answers; room for a loaded machine where the station does.
            Kaltry("read", {"--retries", c.retries, "--station", c.station, "--timeout",
                            c.exitCode == 0 ? "2000" : "60", "--trace", "D100", "1"});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // The first frame goes out as a transmission, never a retransmission.
        EXPECT_EQ(SentFrames(result.out, "Transmit", "WRDD0003"), 1) << result.out;
        EXPECT_EQ(SentFrames(result.out, "ReTransmit", "WRDD0003"), c.retransmissions) << result.out;
        if (c.exitCode == 0) {
            EXPECT_NE(result.out.find("D100    0x0164"), std::string::npos) << result.out;
        }
    }
}

// A read larger than the driver's block (16 words with the shipped
// MaxBits) goes out in blocks, and the values come back in order.
TEST_F(LineRules, LargeReadsAreSplitIntoBlocks) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"}));
    struct SplitCase {
        std::vector<std::string> words;
        int frames;  // of the read
        const char* command;
    };
    const SplitCase cases[] = {
        {{"D100", "40"}, 3, "WRD"},  // 16 + 16 + 8
        {{"D100", "16"}, 1, "WRD"},
        {{"I20", "600"}, 3, "BRD"},  // 256 + 256 + 88
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        std::vector<std::string> words = {"--format", "json", "--trace"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CommandResult result = Kaltry("read", words);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(SentFrames(result.err, "Transmit", c.command) - (std::string(c.command) == "WRD" ? 1 : 0), c.frames)
            << result.err;
        nlohmann::json record = nlohmann::json::parse(Lines(result.out).back());
        int address = std::stoi(c.words[0].substr(1));
        ASSERT_EQ(record["values"].size(), static_cast<size_t>(std::stoi(c.words[1])));
        for (size_t i = 0; i < record["values"].size(); ++i) {
            int expected = c.words[0][0] == 'D' ? static_cast<int>(address + i + 0x100)
                                                : ((address + static_cast<int>(i)) % 3 == 0 ? 1 : 0);
            ASSERT_EQ(record["values"][i].get<int>(), expected) << i;
        }
    }
}

// Bits from I0 written and read back through the simulator: every count
// gives back exactly what was written, and I0 alone agrees.
TEST_F(LineRules, BitsFromZeroComeBackAsWritten) {
    ASSERT_TRUE(StartSimulator({"--stations", "1"}));
    const std::vector<std::vector<int>> cases = {
        {1}, {0, 1}, {1, 1, 0, 1, 0, 0, 0, 0}, {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1}};
    for (const std::vector<int>& bits : cases) {
        SCOPED_TRACE(bits.size());
        std::vector<std::string> words = {"I0"};
        for (int bit : bits) words.push_back(std::to_string(bit));
        CommandResult write = Kaltry("write", words);
        ASSERT_EQ(write.exitCode, 0) << write.err;
        CommandResult read = Kaltry("read", {"--format", "json", "I0", std::to_string(bits.size())});
        ASSERT_EQ(read.exitCode, 0) << read.err;
        nlohmann::json record = nlohmann::json::parse(read.out);
        std::vector<int> back;
        for (const auto& value : record["values"]) back.push_back(value.get<int>());
        EXPECT_EQ(back, bits);
        CommandResult first = Kaltry("read", {"--format", "json", "I0", "1"});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(nlohmann::json::parse(first.out)["values"][0].get<int>(), bits[0]);
    }
}

// Ctrl-C in the middle of a read that would take 15 s: the command takes
// its requests back, closes the line and exits with 130 at once; the line
// is free for the next command.
TEST_F(LineRules, CtrlCStopsAReadAndFreesTheLine) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--fault", "station=1,kind=silence,command=BRD"}));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        CommandProcess read;
        std::string error;
        ASSERT_TRUE(read.Start(On("read", {"--timeout", "30000", "--trace", "I20", "8"}), &error)) << error;
        ASSERT_TRUE(read.WaitForOutput("BRDI0020", 10000));
        int64_t signalled = MonotonicMs();
        read.Signal(signal);
        CommandResult result = read.Finish(10000);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 130) << result.err;
        // Well under one response time-out of 30 s: the signal ended the
        // read, not the time-out (a loaded machine allowed for).
        EXPECT_LT(MonotonicMs() - signalled, 10000);
        EXPECT_NE(result.err.find("closed"), std::string::npos) << result.err;
    }
    CommandResult after = Kaltry("read", {"D100", "1"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
}

// A second command on a line in use is told the line is busy.
TEST_F(LineRules, TheLineIsHeldForOneCommand) {
    ASSERT_TRUE(StartSimulator({"--stations", "1"}));
    CommandProcess scan;
    std::string error;
    ASSERT_TRUE(scan.Start(On("scan", {"--interval", "50", "D100", "1"}), &error)) << error;
    ASSERT_TRUE(scan.WaitForOutput("cycle 1", 10000));
    for (const char* command : {"read", "scan"}) {
        SCOPED_TRACE(command);
        CommandResult second = Kaltry(command, {"D100", "1", "--count", "1"});
        if (std::string(command) == "read") second = Kaltry(command, {"D100", "1"});
        EXPECT_EQ(second.exitCode, 3) << second.err;
        EXPECT_NE(second.err.find("busy"), std::string::npos) << second.err;
        EXPECT_NE(second.err.find(Line()), std::string::npos) << second.err;
    }
    scan.Signal(SIGINT);
    CommandResult first = scan.Finish(10000);
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.exitCode, 0) << first.err;  // a scan stopped by Ctrl-C ends as usual
    EXPECT_NE(first.out.find("per station:"), std::string::npos);
    CommandResult after = Kaltry("read", {"D100", "1"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
}

// A scan whose line is lost (the simulator ends) opens it again once it is
// back (a new simulator behind the same link), and keeps its table.
TEST_F(LineRules, AScanReopensALostLine) {
    const std::string link = "/tmp/kaltry-reopen-" + std::to_string(getpid());
    std::string error;
    ASSERT_TRUE(sim_.Start(1, {"--baud", kBaud, "--stations", "1", "--pattern", "--link", link}, 10000, &error))
        << error;
    CommandProcess scan;
    ASSERT_TRUE(scan.Start(
        {"scan", "--port", link, "--baud", kBaud, "--timeout", "100", "--interval", "50", "D100", "1"}, &error))
        << error;
    const std::string good = "ok                   0164";
    ASSERT_TRUE(scan.WaitForCount(good, 2, 10000));
    sim_.Kill(SIGTERM);
    ASSERT_TRUE(scan.WaitForOutput("is lost", 10000));
    e2e::SimProcess again;
    ASSERT_TRUE(again.Start(1, {"--baud", kBaud, "--stations", "1", "--pattern", "--link", link}, 10000, &error))
        << error;
    ASSERT_TRUE(scan.WaitForOutput("is open again", 20000));
    int before = scan.CountInOutput(good);
    EXPECT_TRUE(scan.WaitForCount(good, before + 1, 10000)) << "a good cycle after the reopen";
    scan.Signal(SIGINT);
    CommandResult result = scan.Finish(10000);
    ASSERT_TRUE(result.exited);
    // After the reopen the station answers again: the latest read is good.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("short-write"), std::string::npos) << "the lost line was shown: " << result.out;
    unlink(link.c_str());
}

// A time-out shorter than the line time of a block is named, with the
// --timeout that would do.
TEST_F(LineRules, ASlowLineIsNotCalledAMissingController) {
    ASSERT_TRUE(StartSimulator({"--stations", "1"}));
    CommandResult result = Kaltry("read", {"--timeout", "50", "--retries", "5", "I1", "256"});
    EXPECT_NE(result.err.find("longer than the response time-out of 50 ms"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--timeout"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kaltry::command_test
