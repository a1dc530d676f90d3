// Opening ports through Driver: slots, the record fields an open writes, the
// timers and receive routine it sets up, and every way an open fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/port_support.h"
#include "hostemu/channels.h"
#include "hostemu/host_service.h"
#include "hostemu/memory_channel.h"
#include "hostemu/parameters.h"
#include "hostemu/recorder.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

// A request on the index answers 18 while no port is open there.
int32_t StatusOnIndex(DriverHost& host, int16_t index) {
    uint8_t image[kStatisticsBytes] = {};
    RequestBlock request = host.Request(kStatistics).Port(index).Data(image).OnComplete(nullptr);
    host.Submit(request);
    return request.status;
}

TEST(PortOpen, WritesTheRecordAndSetsUpTimersAndReceiver) {
    DriverHost host;
    // Memory of an earlier port, handed over again with stale values in it.
    OpenedPort first = host.OpenPort("MEM1", 3);
    ASSERT_EQ(+first.status, 0);
    ASSERT_EQ(host.ClosePort(first.index), 0);
    PortRecord* record = first.record;
    record->retransmitPending = 1;
    record->readyToSend = 1;
    record->retriesLeft = 0;
    record->portIndex = 9;
    record->framesReceived = 77;
    record->status = 320;
    std::memset(record->statNames, 0, sizeof record->statNames);
    hostemu::ClearServiceCalls();
    hostemu::ClearParameterLookups();

    PortOptions again;
    again.record = record;
    OpenedPort open = host.OpenPort("MEM1", 2, again);
    ASSERT_EQ(+open.status, 0);
    EXPECT_EQ(open.index, 0);
    EXPECT_EQ(open.request.busy, 0);
    EXPECT_EQ(+open.request.hostError, 0);
    EXPECT_EQ(open.result, 0);

    EXPECT_EQ(+record->unitCount, 2);
    EXPECT_EQ(+record->unitTable, first.units);
    EXPECT_EQ(+record->portIndex, 0);
    EXPECT_EQ(+record->retransmitPending, 0u);
    EXPECT_EQ(+record->readyToSend, 0u);
    EXPECT_EQ(+record->retriesLeft, 2);
    // Fields the open does not own stay as the host left them.
    EXPECT_EQ(+record->framesReceived, 77u);
    EXPECT_EQ(+record->status, 320);
    const char* names[] = {"Frames Transmitted", "Frames Received", "Receive Interrupts", "Write Requests",
                           "Read Request"};
    for (int i = 0; i < kStatisticsNameCount; ++i) {
        ASSERT_NE(+record->statNames[i], nullptr);
        EXPECT_STREQ(record->statNames[i], names[i]);
    }

    // Three timers for port 0, each with its own routine; only the response
    // timer is armed, with the response time-out.
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kCreateTimer, 0), 3);
    TimerId timers[] = {record->pollTimer, record->responseTimer, record->transmitTimer};
    hostemu::TimerState state[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(hostemu::TimerInfo(timers[i], &state[i])) << i;
        EXPECT_EQ(+state[i].portIndex, 0) << i;
    }
    EXPECT_NE(state[0].routine, state[1].routine);
    EXPECT_NE(state[1].routine, state[2].routine);
    EXPECT_NE(state[0].routine, state[2].routine);
    EXPECT_FALSE(state[0].armed);
    EXPECT_TRUE(state[1].armed);
    EXPECT_EQ(state[1].period, 1000);
    EXPECT_FALSE(state[2].armed);
    EXPECT_EQ(ServiceCalls(hostemu::kStartTimer),
              std::vector<std::string>{"StartTimer(" + std::to_string(record->responseTimer) + ",1000)"});

    // The receive routine is installed for port 0 with mode 1.
    hostemu::ChannelInfo channel;
    ASSERT_TRUE(hostemu::ChannelInfoOf(record->channel, &channel));
    EXPECT_STREQ(channel.name, "MEM1");
    EXPECT_NE(channel.receiver, nullptr);
    EXPECT_EQ(channel.receiverPort, 0);
    EXPECT_EQ(channel.receiverMode, 1);

    EXPECT_EQ(hostemu::ParameterLookupCount(), 6);  // the four, BackToBack, InterFrameGap
    EXPECT_EQ(hostemu::MessageBoxCount(), 0);
}

TEST(PortOpen, FillsSlotsFromZeroAndReusesTheLowestFreeOne) {
    DriverHost host;
    for (int16_t i = 0; i < 5; ++i) {
        OpenedPort open = host.OpenPort("MEM" + std::to_string(i), 1);
        ASSERT_EQ(+open.status, 0);
        EXPECT_EQ(open.index, i);
        EXPECT_EQ(+open.record->portIndex, i);
    }
    ASSERT_EQ(host.ClosePort(3), 0);
    ASSERT_EQ(host.ClosePort(1), 0);
    EXPECT_EQ(StatusOnIndex(host, 3), 18);
    EXPECT_EQ(host.OpenPort("MEM10", 1).index, 1);
    EXPECT_EQ(host.OpenPort("MEM11", 1).index, 3);
    EXPECT_EQ(host.OpenPort("MEM12", 1).index, 5);
    EXPECT_EQ(StatusOnIndex(host, 3), 0);
}

TEST(PortOpen, The33rdOpenIsRefusedWithoutReadingParameters) {
    DriverHost host;
    for (int i = 0; i < 32; ++i) {
        OpenedPort open = host.OpenPort("MEM" + std::to_string(i + 1), 1);
        ASSERT_EQ(+open.status, 0);
        ASSERT_EQ(open.index, i);
    }
    hostemu::ClearParameterLookups();
    hostemu::ClearServiceCalls();
    int setReceivers = hostemu::SetReceiverCallCount();

    OpenedPort refused = host.OpenPort("MEM33", 1);
    EXPECT_EQ(+refused.status, 17);
    EXPECT_EQ(refused.index, -1);  // left as it came
    EXPECT_EQ(refused.request.busy, 0);
    EXPECT_EQ(+refused.request.hostError, 8200);
    EXPECT_EQ(hostemu::ParameterLookupCount(), 0);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kCreateTimer), 0);
    EXPECT_EQ(hostemu::SetReceiverCallCount(), setReceivers);
    EXPECT_EQ(+refused.record->unitCount, 0);  // the record was not touched
    EXPECT_EQ(+refused.record->statNames[0], nullptr);

    ASSERT_EQ(hostemu::MessageBoxCount(), 1);
    const hostemu::MessageBoxRecord* box = hostemu::MessageBoxAt(0);
    EXPECT_STREQ(box->text, "Error 0x11 on opening 'MEM33' for protocol 'Kaltry'");
    EXPECT_STREQ(box->caption, "Error");
    EXPECT_EQ(box->owner, nullptr);
    EXPECT_EQ(box->type, hostemu::kMbOk);
}

// Every failed open leaves its slot empty, deletes what it created, still
// reads the parameters and shows the status in hexadecimal.
enum class Fault { kNoChannel, kChannelStatus, kTimer1, kTimer2, kTimer3, kReceiver };

struct FailedOpenCase {
    const char* name;
    Fault fault;
    int32_t status;
    const char* message;
    int timersDeleted;   // timers created and deleted again
    bool channelOpened;  // ChannelOpen succeeded, so the channel stays open
};

class FailedOpen : public ::testing::TestWithParam<FailedOpenCase> {};

TEST_P(FailedOpen, LeavesTheSlotEmpty) {
    const FailedOpenCase& c = GetParam();
    DriverHost host;
    PortOptions options;
    options.addMemoryChannel = c.fault != Fault::kNoChannel;
    if (options.addMemoryChannel) {
        hostemu::MemoryFaults faults;
        if (c.fault == Fault::kChannelStatus) faults.openStatus = -5;
        if (c.fault == Fault::kReceiver) faults.setReceiverResult = 1;
        hostemu::SetMemoryFaults(hostemu::AddMemoryChannel("MEM1"), faults);
    }
    if (c.fault == Fault::kTimer1) hostemu::RefuseTimerCreation(1);
    if (c.fault == Fault::kTimer2) hostemu::RefuseTimerCreation(2);
    if (c.fault == Fault::kTimer3) hostemu::RefuseTimerCreation(3);

    OpenedPort failed = host.OpenPort("MEM1", 2, options);
    EXPECT_EQ(+failed.status, +c.status);
    EXPECT_EQ(failed.index, 0);  // the slot that was tried
    EXPECT_EQ(failed.request.busy, 0);
    EXPECT_EQ(+failed.request.hostError, 8200);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(hostemu::ParameterLookupCount(), 6);  // the four, BackToBack, InterFrameGap
    EXPECT_EQ(+failed.record->statNames[0], nullptr);

    EXPECT_EQ(hostemu::LiveTimerCount(), 0);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kDeleteTimer), c.timersDeleted);
    EXPECT_EQ(hostemu::TimerMisuseCount(), 0);  // nothing started or deleted on -1
    hostemu::ChannelInfo channel = {};
    bool open = hostemu::ChannelInfoOf(failed.record->channel, &channel) && channel.open;
    EXPECT_EQ(open, c.channelOpened);
    if (open) {
        EXPECT_EQ(channel.receiver, nullptr);
    }

    EXPECT_EQ(StatusOnIndex(host, 0), 18);
    // The next open on a sound line takes the same slot.
    hostemu::RefuseTimerCreation(0);
    if (c.fault != Fault::kNoChannel) hostemu::SetMemoryFaults(hostemu::FindMemoryChannel("MEM1"), {});
    PortOptions sound;
    sound.record = failed.record;
    OpenedPort retried = host.OpenPort("MEM1", 2, sound);
    EXPECT_EQ(+retried.status, 0);
    EXPECT_EQ(retried.index, 0);
    EXPECT_EQ(StatusOnIndex(host, 0), 0);
}

const FailedOpenCase kFailedOpens[] = {
    {"NoChannelAnswersTheName", Fault::kNoChannel, 2, "Error 0x2 on opening 'MEM1' for protocol 'Kaltry'", 0, false},
    {"ChannelOpenNegative", Fault::kChannelStatus, -5,
     "Error 0xfffffffb on opening 'MEM1' for protocol 'Kaltry'", 0, false},
    {"PollTimerRefused", Fault::kTimer1, 16, "Error 0x10 on opening 'MEM1' for protocol 'Kaltry'", 2, true},
    {"ResponseTimerRefused", Fault::kTimer2, 16, "Error 0x10 on opening 'MEM1' for protocol 'Kaltry'", 2, true},
    {"TransmitTimerRefused", Fault::kTimer3, 16, "Error 0x10 on opening 'MEM1' for protocol 'Kaltry'", 2, true},
    {"ReceiverRefused", Fault::kReceiver, 34, "Error 0x22 on opening 'MEM1' for protocol 'Kaltry'", 3, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailedOpen, ::testing::ValuesIn(kFailedOpens),
                         CaseName());

TEST(PortOpen, MessageIsCutTo127Characters) {
    DriverHost host;
    std::string name(200, 'N');
    PortOptions options;
    options.addMemoryChannel = false;
    OpenedPort failed = host.OpenPort(name, 1, options);
    ASSERT_NE(+failed.status, 0);
    char status[16];
    std::snprintf(status, sizeof status, "%lx", static_cast<unsigned long>(static_cast<uint32_t>(failed.status)));
    std::string full = "Error 0x" + std::string(status) + " on opening '" + name + "' for protocol 'Kaltry'";
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_EQ(MessageTexts()[0], full.substr(0, 127));
}

// With polledReceive set by the host the open installs no receive routine;
// the host collects characters with kind 8. Close still removes "the"
// routine.
TEST(PortOpen, PolledReceiveInstallsNoRoutine) {
    DriverHost host;
    DriverInfoBlock* info = host.InfoBlock();
    ASSERT_NE(info, nullptr);
    info->polledReceive = 1;
    OpenedPort open = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+open.status, 0);
    EXPECT_EQ(hostemu::SetReceiverCallCount(), 0);
    EXPECT_FALSE(hostemu::MemoryReceiverInstalled(open.channel));

    // A probe answered through kind 8. Right after the open the port is
    // ready to send only once the response timer has expired, so the probe
    // is written at the tick after 1000 ms.
    RequestBlock& probe = host.ProbeUnit(open.index, "1");
    host.AdvanceClock(1100);
    ASSERT_EQ(host.Written(open.index).size(), 1u);
    EXPECT_FALSE(host.Delivered(open.index, ProbeAnswer()));  // nobody to notify
    RequestBlock poll = host.Request(kReceivePoll).Port(open.index).OnComplete(nullptr);
    host.Submit(poll);
    EXPECT_EQ(poll.busy, 0);
    EXPECT_EQ(host.CompletionCount(probe), 1);
    EXPECT_EQ(+probe.status, 0);

    ASSERT_EQ(host.ClosePort(open.index), 0);
    std::vector<hostemu::SetReceiverCall> calls = SetReceiverCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(+calls[0].channel, +open.record->channel);
    EXPECT_EQ(calls[0].routine, nullptr);
    EXPECT_EQ(+calls[0].portIndex, open.index);
    EXPECT_EQ(calls[0].mode, 1);
    info->polledReceive = 0;
}

}  // namespace
}  // namespace test
}  // namespace kaltry
