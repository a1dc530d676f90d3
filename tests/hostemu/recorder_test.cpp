// Error reports, message boxes, the serial-driver layer and the reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/region.h"
#include "hostemu/channels.h"
#include "hostemu/host_service.h"
#include "hostemu/memory_channel.h"
#include "hostemu/parameters.h"
#include "hostemu/recorder.h"
#include "hostemu/reset.h"
#include "hostemu/serial_layer.h"
#include "hostemu/virtual_clock.h"

namespace {

// Checks what the emulation records when the driver reports an error, shows a message box or
// attaches the serial layer, and that a reset wipes all of it. Each recorder keeps its own copy or
// count, read back by index, with null for an index that holds no record. The reset test first
// dirties every part and then checks each one, so state added to the emulation needs a line in
// both halves.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { hostemu::ResetHostEmulation(); }
};

TEST_F(RecorderTest, ReportKeepsACopyOfTheRequest) {
    RequestBlock request{};
    request.kind = 4;
    request.port = 3;
    request.status = 257;
    request.hostError = 8200;
    ReportRequestError(&request);
    request.status = 0;  // later changes do not reach the report

    ASSERT_EQ(hostemu::ReportCount(), 1);
    const hostemu::ReportedRequest* report = hostemu::ReportAt(0);
    ASSERT_NE(report, nullptr);
    // The address tells which request was reported, while the fields hold its values at the time
    // of the report.
    EXPECT_EQ(report->address, &request);
    // The unary plus passes a plain value; EXPECT_EQ would otherwise bind a reference to the field
    // itself.
    EXPECT_EQ(+report->fields.status, 257);
    EXPECT_EQ(+report->fields.hostError, 8200);
    EXPECT_EQ(+report->fields.port, 3);
    EXPECT_EQ(hostemu::ReportAt(1), nullptr);
}

TEST_F(RecorderTest, ReportsBeyondTheTableAreCounted) {
    RequestBlock request{};
    // The count runs on past the table, but only the first kReportLimit reports are kept, so the
    // last readable index is kReportLimit - 1.
    for (int i = 0; i < hostemu::kReportLimit + 3; ++i) ReportRequestError(&request);
    EXPECT_EQ(hostemu::ReportCount(), hostemu::kReportLimit + 3);
    EXPECT_NE(hostemu::ReportAt(hostemu::kReportLimit - 1), nullptr);
    EXPECT_EQ(hostemu::ReportAt(hostemu::kReportLimit), nullptr);
}

struct SinkCall {
    std::string text;
    std::string caption;
    void* context;
};
// Sink is a plain function and cannot capture, so its calls are collected in a global; a test
// clears it before relying on its contents.
std::vector<SinkCall> sinkCalls;
void Sink(const char* text, const char* caption, void* context) { sinkCalls.push_back({text, caption, context}); }

TEST_F(RecorderTest, MessageBoxIsRecordedAndAnsweredAtOnce) {
    sinkCalls.clear();
    EXPECT_EQ(MessageBoxA(nullptr, "Cannot find serial drivers\n", "Error", hostemu::kMbOk), hostemu::kIdOk);
    // Only its address matters: it serves as the sink's context and as the second box's owner.
    int marker = 0;
    hostemu::SetMessageBoxSink(Sink, &marker);
    // Twice what a record can hold: the record keeps kMessageTextBytes - 1 characters and the
    // terminating zero, while the sink is given the full text.
    std::string longText(2 * hostemu::kMessageTextBytes, 'x');
    EXPECT_EQ(MessageBoxA(&marker, longText.c_str(), "Error", 0), hostemu::kIdOk);

    ASSERT_EQ(hostemu::MessageBoxCount(), 2);
    const hostemu::MessageBoxRecord* first = hostemu::MessageBoxAt(0);
    EXPECT_STREQ(first->text, "Cannot find serial drivers\n");
    EXPECT_STREQ(first->caption, "Error");
    EXPECT_EQ(first->owner, nullptr);
    EXPECT_EQ(first->type, 0u);
    const hostemu::MessageBoxRecord* second = hostemu::MessageBoxAt(1);
    EXPECT_EQ(std::string(second->text), longText.substr(0, hostemu::kMessageTextBytes - 1));
    EXPECT_EQ(second->owner, &marker);
    ASSERT_EQ(sinkCalls.size(), 1u) << "only boxes after the sink was set reach it";
    EXPECT_EQ(sinkCalls[0].text, longText) << "the sink sees the whole text";
    EXPECT_EQ(sinkCalls[0].context, &marker);
}

TEST_F(RecorderTest, SerialLayerAnswersAsConfiguredAndCounts) {
    EXPECT_EQ(SerialDriversOpen(0, 0, 0, 0, 0), 1) << "attached by default";
    hostemu::SetSerialDriversOpenResult(0);
    // A refused open still counts and still leaves its five arguments behind, so openCalls is 2
    // although only the first one attached.
    EXPECT_EQ(SerialDriversOpen(1, 2, 3, 4, 5), 0);
    SerialDriversClose();
    hostemu::SerialLayerState layer = hostemu::SerialLayer();
    EXPECT_EQ(layer.openCalls, 2);
    EXPECT_EQ(layer.closeCalls, 1);
    EXPECT_EQ(std::vector<int32_t>(layer.lastOpenArguments, layer.lastOpenArguments + 5),
              (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// A stub with fixed answers; the reset test only selects it and then checks that the virtual clock
// has taken its place.
const hostemu::ServiceBackend otherBackend = {
    "other",
    [](int16_t, PortRoutine) -> TimerId { return -1; },
    [](TimerId, int32_t) {},
    [](TimerId) {},
    [](TimerId) {},
    []() -> uint32_t { return 5; },
    [](uint32_t) -> uint32_t { return 5; },
};

void KALTRY_CALL Nothing(int16_t) {}

TEST_F(RecorderTest, ResetReturnsEverythingToItsStateAfterLoad) {
    // Dirty every part of the emulation.
    RequestBlock request{};
    ReportRequestError(&request);
    MessageBoxA(nullptr, "x", "Error", 0);
    hostemu::SetMessageBoxSink(Sink, nullptr);
    hostemu::SetParameter("Kaltry", "MaxBits", 8);
    ParameterGetInt("Kaltry", "MaxBits", 256);
    hostemu::SetSerialDriversOpenResult(0);
    SerialDriversOpen(0, 0, 0, 0, 0);
    SerialDriversClose();
    hostemu::MemoryChannel* memory = hostemu::AddMemoryChannel("MEM1");
    ChannelHandle handle = -1;
    ChannelOpen("MEM1", &handle, nullptr);
    ChannelSetReceiver(handle, Nothing, 0, 1);
    // Handle 99 was never opened, so this raises the misuse count that the reset must clear.
    ChannelCheck(99);
    HostService(hostemu::kStartTimer,
                static_cast<int32_t>(HostService(hostemu::kCreateTimer, 0, &Nothing)), 10);
    // Moves the clock by 3 of the timer's 10, so at the reset the time is not zero and the timer
    // is still armed.
    hostemu::Advance(3);
    // Has to come after the creation above, which it would otherwise refuse.
    hostemu::RefuseTimerCreation(1);
    ASSERT_NE(memory, nullptr);

    hostemu::ResetHostEmulation();

    EXPECT_EQ(hostemu::ReportCount(), 0);
    EXPECT_EQ(hostemu::MessageBoxCount(), 0);
    sinkCalls.clear();
    // This box is recorded itself, so the message box count had to be checked first.
    MessageBoxA(nullptr, "y", "Error", 0);
    EXPECT_TRUE(sinkCalls.empty()) << "the sink is removed";
    EXPECT_FALSE(hostemu::FindParameter("Kaltry", "MaxBits", nullptr));
    EXPECT_EQ(hostemu::ParameterLookupCount(), 0);
    hostemu::SerialLayerState layer = hostemu::SerialLayer();
    EXPECT_EQ(layer.openResult, 1);
    EXPECT_EQ(layer.openCalls, 0);
    EXPECT_EQ(layer.closeCalls, 0);
    EXPECT_EQ(hostemu::FindMemoryChannel("MEM1"), nullptr);
    EXPECT_EQ(hostemu::FindChannel("MEM1"), -1);
    EXPECT_EQ(hostemu::SetReceiverCallCount(), 0);
    EXPECT_EQ(hostemu::ChannelMisuseCount(), 0);
    EXPECT_EQ(hostemu::Now(), 0u);
    EXPECT_EQ(hostemu::LiveTimerCount(), 0);
    EXPECT_EQ(hostemu::ArmedTimerCount(), 0);
    EXPECT_EQ(hostemu::ServiceCallCount(), 0);
    // Comes after the timer and service call counts, because this call creates a timer through the
    // service.
    EXPECT_NE(HostService(hostemu::kCreateTimer, 0, &Nothing), -1) << "the refusal is lifted";

    // Done last with a reset of its own: the stub refuses every timer, so the timer checks above
    // could not run with it selected.
    hostemu::SelectServiceBackend(&otherBackend);
    hostemu::ResetHostEmulation();
    EXPECT_EQ(hostemu::SelectedServiceBackend(), &hostemu::VirtualClockBackend());
}

}  // namespace
