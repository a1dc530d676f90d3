// Field lines through the command: a bus that gives our frames back, the
// RS-485 direction control asked of a pseudo-terminal (which has neither an
// RS-485 mode nor an RTS line), and the extended line settings.
#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

class FieldLines : public CommandTest {};

// The simulator echoes every character, as a 2-wire bus does: the command
// reads, writes and gets the information text as on a clean line, and the
// trace shows answers only, no frame of ours received.
TEST_F(FieldLines, TheEchoOfOurFramesIsDroppedOnA2WireBus) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern", "--echo"}));
    CommandResult read = Kaltry("read", {"--trace", "D100", "2"});
    ASSERT_TRUE(read.exited);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_NE(read.out.find("D100    0x0164"), std::string::npos) << read.out;
    EXPECT_NE(read.err.find("gives our own frames back"), std::string::npos) << read.err;
    for (const std::string& line : Lines(read.out)) {
        // Nothing received carries the fixed "010" of a command.
        if (line.find("<- ") != std::string::npos) {
            EXPECT_EQ(line.find("\"01010"), std::string::npos) << line;
        }
    }
    CommandResult write = Kaltry("write", {"D200", "7", "8"});
    EXPECT_EQ(write.exitCode, 0) << write.err;
    CommandResult back = Kaltry("read", {"--format", "csv", "D200", "2"});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_NE(back.out.find(",1,D200,7,0,ok,"), std::string::npos) << back.out;
    EXPECT_NE(back.out.find(",1,D201,8,0,ok,"), std::string::npos) << back.out;
}

TEST_F(FieldLines, RS485SelectionOnALineWithoutItSaysWhatToDo) {
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--pattern"}));
    struct Case {
        const char* mode;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"off", 0, ""},
        {"auto", 3, "neither mode works here"},
        {"kernel", 3, "no RS-485 mode of its own"},
        {"rts", 3, "cannot drive the device's RTS line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--rs485 ") + c.mode);
        CommandResult result = Kaltry("read", {"--rs485", c.mode, "D100", "1"});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        if (c.exitCode != 0) {
            EXPECT_NE(result.err.find("--rs485"), std::string::npos) << result.err;
        }
    }
    CommandResult bad = Kaltry("read", {"--rs485", "sometimes", "D100", "1"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("auto, kernel, rts or off"), std::string::npos) << bad.err;
}

// Every standard speed and the new framings are accepted and reach the
// line; speeds outside the list are refused with the list.
TEST_F(FieldLines, StandardSpeedsFlowControlAndStickParity) {
    std::string error;
    ASSERT_TRUE(sim_.Start(1, {"--baud", "0", "--stations", "1", "--pattern"}, 10000, &error)) << error;
    CommandResult fast =
        RunCommand({"read", "--port", Line(), "--baud", "921600", "--flow", "rtscts", "--parity", "mark", "D100", "1"});
    EXPECT_EQ(fast.exitCode, 0) << fast.err;
    CommandResult space = RunCommand({"read", "--port", Line(), "--baud", "230400", "--parity", "space", "D100", "1"});
    EXPECT_EQ(space.exitCode, 0) << space.err;
    CommandResult odd = RunCommand({"read", "--port", Line(), "--baud", "250000", "D100", "1"});
    EXPECT_EQ(odd.exitCode, 2);
    EXPECT_NE(odd.err.find("300 600 1200"), std::string::npos) << odd.err;
    EXPECT_NE(odd.err.find("921600"), std::string::npos) << odd.err;
}

}  // namespace
}  // namespace kaltry::command_test
