// Lines that fail: a device that cannot be opened, one that disappears in
// the middle of an exchange, and a port closed while its frame is in
// flight. Each gives the status and message a host can act on, and the
// other ports keep working.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/line_fixture.h"
#include "hostemu/posix/realtime_clock.h"

namespace kaltry::e2e {
namespace {

bool AnyContains(const std::vector<std::string>& messages, const std::string& part) {
    for (const std::string& message : messages) {
        if (message.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string Joined(const std::vector<std::string>& messages) {
    std::string out;
    for (const std::string& message : messages) out += message + "\n";
    return out;
}

struct UnopenableCase {
    const char* device;
    int32_t status;     // the errno value the open fails with
    const char* cause;  // in the device message
};

const UnopenableCase kUnopenable[] = {
    {"/dev/kaltry-e2e-no-such-device", 2, "No such file or directory"},
    {"/dev/null", 25, "not a serial device or terminal"},
    {"/tmp", 21, "Is a directory"},
};

TEST_F(LineTest, DevicesThatCannotBeOpenedFailTheOpenAndLeaveOtherPortsWorking) {
    SimProcess sim;
    int16_t good = -1;
    int16_t unit = -1;
    ASSERT_TRUE(StartStation(sim, {"--pattern"}, &good, &unit));

    for (const UnopenableCase& device : kUnopenable) {
        SCOPED_TRACE(device.device);
        int16_t port = -1;
        EXPECT_EQ(session_.OpenPort(device.device, kSettings38400, 4, &port), device.status);
        EXPECT_FALSE(session_.PortOpen(port));
        std::vector<std::string> messages = DeviceMessages();
        EXPECT_TRUE(AnyContains(messages, std::string("'") + device.device + "': cannot open: " + device.cause))
            << Joined(messages);
        char box[160];
        std::snprintf(box, sizeof box, "Error 0x%x on opening '%s' for protocol 'Kaltry'",
                      static_cast<unsigned>(device.status), device.device);
        EXPECT_EQ(session_.LastMessageBox(), box);

        int32_t status = -1;
        EXPECT_EQ(ReadWords(good, unit, 5, 1, &status), std::vector<uint16_t>{PatternWord(1, 5)});
        EXPECT_EQ(status, 0);
    }
}

TEST_F(LineTest, ADeviceThatDisappearsMidExchangeFailsItsRequestsAndNoOthers) {
    // Line A never answers bit reads, so its exchange stays in flight until
    // the simulator behind it is killed.
    SimProcess simA;
    SimProcess simB;
    std::string error;
    ASSERT_TRUE(simA.Start(1, LineArguments("1", {"--pattern", "--fault", "station=1,kind=silence,command=BRD"}), 10000,
                           &error))
        << error;
    ASSERT_TRUE(simB.Start(1, LineArguments("1", {"--pattern"}), 10000, &error)) << error;
    int16_t portA = Open(simA.Path());
    int16_t portB = Open(simB.Path());
    ASSERT_GE(portA, 0);
    ASSERT_GE(portB, 0);
    int16_t unitA = Register(portA, 1);
    int16_t unitB = Register(portB, 1);
    ASSERT_GE(unitA, 0);
    ASSERT_GE(unitB, 0);
    trace_.Clear();

    Operation* inFlight = session_.NewReadBits(portA, unitA, 0, 16);
    session_.Submit(inFlight);
    ASSERT_TRUE(trace_.WaitFor(portA, "Transmit", 1, WaitBound()));
    simA.Kill(SIGKILL);

    // Port B is untouched while A fails.
    int32_t status = -1;
    EXPECT_EQ(ReadWords(portB, unitB, 8, 2, &status), (std::vector<uint16_t>{PatternWord(1, 8), PatternWord(1, 9)}));
    EXPECT_EQ(status, 0);

    // The read in flight ends with a failure: the line's read error (320),
    // or, when a retransmission was still to come, the short write that the
    // dead line gives it (10).
    ASSERT_TRUE(session_.Wait(inFlight, WaitBound()));
    EXPECT_TRUE(StatusOf(inFlight) == 320 || StatusOf(inFlight) == 10) << StatusOf(inFlight);
    std::vector<std::string> messages = DeviceMessages();
    EXPECT_TRUE(AnyContains(messages, "'" + simA.Path() + "': the device hung up")) << Joined(messages);

    // Later requests on A fail with the short write, and say why.
    Operation* later = session_.NewReadWords(portA, unitA, 1, 1);
    ASSERT_TRUE(Run(later));
    EXPECT_EQ(StatusOf(later), 10);
    messages = DeviceMessages();
    EXPECT_TRUE(AnyContains(messages, "'" + simA.Path() + "': nothing written: the device failed earlier"))
        << Joined(messages);

    EXPECT_EQ(ReadWords(portB, unitB, 8, 2, &status), (std::vector<uint16_t>{PatternWord(1, 8), PatternWord(1, 9)}));
    EXPECT_EQ(status, 0);
}

class CloseMidExchange : public LineTest, public ::testing::WithParamInterface<bool> {};

// The port is closed while its frame waits for an answer, once as a host
// that flushes first, once with the close alone.
TEST_P(CloseMidExchange, ClosesAtOnceAndTheLineCanBeOpenedAgain) {
    const bool flushFirst = GetParam();
    SimProcess sim;
    int16_t port = -1;
    int16_t unit = -1;
    ASSERT_TRUE(StartStation(sim, {"--pattern", "--fault", "station=1,kind=silence,command=BRD"}, &port, &unit));
    int timersBefore = hostemu::RealTimeLiveTimerCount();
    trace_.Clear();

    Operation* inFlight = session_.NewReadBits(port, unit, 0, 16);
    session_.Submit(inFlight);
    ASSERT_TRUE(trace_.WaitFor(port, "Transmit", 1, WaitBound()));
    if (flushFirst) {
        EXPECT_EQ(session_.FlushPort(port), 0);
        EXPECT_EQ(inFlight->request.busy, 0);
        EXPECT_EQ(uint16_t{inFlight->request.hostError}, 8194);
    }
    EXPECT_EQ(session_.CloseOnly(port), 0);
    EXPECT_EQ(hostemu::RealTimeLiveTimerCount(), timersBefore - 3);
    int bitReadsSent = 0;
    for (const std::string& command : trace_.SentCommands(port)) bitReadsSent += command == "BRD" ? 1 : 0;

    // The same line opened again carries a full exchange.
    int16_t again = Open(sim.Path());
    ASSERT_GE(again, 0);
    int16_t unitAgain = Register(again, 1);
    ASSERT_GE(unitAgain, 0);
    int32_t status = -1;
    EXPECT_EQ(ReadWords(again, unitAgain, 3, 1, &status), std::vector<uint16_t>{PatternWord(1, 3)});
    EXPECT_EQ(status, 0);

    // Nothing of the closed port ran meanwhile: its frame was not sent
    // again and its request was never completed.
    int bitReadsAfter = 0;
    for (const std::string& command : trace_.SentCommands(port)) bitReadsAfter += command == "BRD" ? 1 : 0;
    EXPECT_EQ(bitReadsAfter, bitReadsSent);
    EXPECT_FALSE(session_.Done(inFlight));
}

INSTANTIATE_TEST_SUITE_P(FlushedOrNot, CloseMidExchange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& each) {
                             return std::string(each.param ? "FlushedFirst" : "CloseAlone");
                         });

}  // namespace
}  // namespace kaltry::e2e
