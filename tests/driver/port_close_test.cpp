// Closing ports through Driver, and routines of the exchange engine that
// run for a slot that is empty.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/port_support.h"
#include "host/region.h"
#include "hostemu/channels.h"
#include "hostemu/host_service.h"
#include "hostemu/memory_channel.h"
#include "hostemu/queues.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

TEST(PortClose, DeletesTimersRemovesReceiverAndFreesTheSlot) {
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    PortRecord* record = open.record;
    uint16_t values[2] = {};
    RequestBlock queued = TwoWordRead(host, open.index, 0, values);
    host.Submit(queued);
    hostemu::ClearServiceCalls();
    int setReceivers = hostemu::SetReceiverCallCount();

    RequestBlock close = host.Request(12).Port(open.index);
    host.Submit(close);
    EXPECT_EQ(+close.status, 0);
    EXPECT_EQ(close.busy, 0);
    EXPECT_EQ(host.CompletionCount(close), 1);

    // Transmit, poll, response: in that order.
    EXPECT_EQ(ServiceCalls(hostemu::kDeleteTimer),
              (std::vector<std::string>{"DeleteTimer(" + std::to_string(record->transmitTimer) + ")",
                                        "DeleteTimer(" + std::to_string(record->pollTimer) + ")",
                                        "DeleteTimer(" + std::to_string(record->responseTimer) + ")"}));
    EXPECT_EQ(hostemu::LiveTimerCount(), 0);
    ASSERT_EQ(hostemu::SetReceiverCallCount(), setReceivers + 1);
    const hostemu::SetReceiverCall* call = hostemu::SetReceiverCallAt(setReceivers);
    EXPECT_EQ(+call->channel, +record->channel);
    EXPECT_EQ(call->routine, nullptr);
    EXPECT_EQ(+call->portIndex, open.index);
    EXPECT_EQ(call->mode, 1);
    EXPECT_FALSE(hostemu::MemoryReceiverInstalled(open.channel));

    // The queued request stays where it was, still the driver's; nothing
    // else happens on the line.
    EXPECT_EQ(hostemu::QueueOf(&queued), &record->pendingQueue);
    EXPECT_EQ(queued.busy, 1);
    EXPECT_EQ(host.CompletionCount(queued), 0);
    EXPECT_EQ(host.AdvanceClock(5000), 0);
    EXPECT_TRUE(host.Written(open.index).empty());

    RequestBlock late = TwoWordRead(host, open.index, 0, values);
    host.Submit(late);
    EXPECT_EQ(+late.status, 18);
}

// The routines the engine gives the host, caught while the port is open and
// run afterwards, as a host thread that was late would.
enum class Routine { kPoll, kResponse, kTransmit, kReceive };

struct StaleCase {
    const char* name;
    Routine routine;
    bool neverOpened;  // run for an index that was never opened instead
};

class StaleRoutine : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleRoutine, DoesNothingForAnEmptySlot) {
    const StaleCase& c = GetParam();
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    PortRecord* record = open.record;
    uint16_t values[2] = {};
    // A frame in flight and one request waiting: every routine would have
    // work to do on an open port.
    RequestBlock sent = TwoWordRead(host, open.index, 0, values);
    host.Submit(sent);
    host.AdvanceClock(100);
    ASSERT_EQ(host.Written(open.index).size(), 1u);
    RequestBlock waiting = TwoWordRead(host, open.index, 0, values);
    host.Submit(waiting);
    hostemu::MemoryPush(open.channel, TwoWordAnswer());

    hostemu::TimerState poll, response, transmit;
    ASSERT_TRUE(hostemu::TimerInfo(record->pollTimer, &poll));
    ASSERT_TRUE(hostemu::TimerInfo(record->responseTimer, &response));
    ASSERT_TRUE(hostemu::TimerInfo(record->transmitTimer, &transmit));
    hostemu::ChannelInfo channel;
    ASSERT_TRUE(hostemu::ChannelInfoOf(record->channel, &channel));
    ASSERT_NE(channel.receiver, nullptr);

    PortRoutine routine = nullptr;
    switch (c.routine) {
        case Routine::kPoll: routine = poll.routine; break;
        case Routine::kResponse: routine = response.routine; break;
        case Routine::kTransmit: routine = transmit.routine; break;
        case Routine::kReceive: routine = channel.receiver; break;
    }
    ASSERT_NE(routine, nullptr);
    ASSERT_EQ(host.ClosePort(open.index), 0);

    PortRecord before = *record;
    int completions = host.CompletionCount();
    hostemu::ClearServiceCalls();
    int reads = hostemu::MemoryStats(open.channel).reads;

    routine(c.neverOpened ? 7 : open.index);

    EXPECT_EQ(std::memcmp(&before, record, sizeof before), 0) << "the record was changed";
    EXPECT_EQ(host.CompletionCount(), completions);
    EXPECT_EQ(hostemu::ServiceCallCount(), 0);
    EXPECT_EQ(hostemu::MemoryStats(open.channel).reads, reads);
    EXPECT_EQ(host.Written(open.index).size(), 1u);
    EXPECT_EQ(hostemu::QueueOf(&sent), &record->sentQueue);
    EXPECT_EQ(hostemu::QueueOf(&waiting), &record->pendingQueue);
}

const StaleCase kStaleCases[] = {
    {"PollAfterClose", Routine::kPoll, false},         {"ResponseAfterClose", Routine::kResponse, false},
    {"TransmitAfterClose", Routine::kTransmit, false}, {"ReceiveAfterClose", Routine::kReceive, false},
    {"PollNeverOpened", Routine::kPoll, true},         {"ResponseNeverOpened", Routine::kResponse, true},
    {"TransmitNeverOpened", Routine::kTransmit, true}, {"ReceiveNeverOpened", Routine::kReceive, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, StaleRoutine, ::testing::ValuesIn(kStaleCases),
                         CaseName());

// The same memory opened again after a close: lock, timers and receiver are
// set up anew and the exchange runs as before.
TEST(PortClose, RecordOpenedAgainWorks) {
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    ASSERT_EQ(host.ClosePort(open.index), 0);
    PortOptions again;
    again.record = open.record;
    OpenedPort reopened = host.OpenPort("MEM1", 4, again);
    ASSERT_EQ(+reopened.status, 0);
    ASSERT_EQ(reopened.index, open.index);
    EXPECT_EQ(hostemu::LiveTimerCount(), 3);
    // The unit table came back with the memory: unit 0 is still registered.
    uint16_t values[2] = {};
    RequestBlock read = TwoWordRead(host, reopened.index, 0, values);
    host.Submit(read);
    // The open leaves the port not ready to send: the frame waits for the
    // first expiry of the response timer armed at open.
    host.AdvanceClock(100);
    EXPECT_TRUE(host.Written(reopened.index).empty());
    host.AdvanceClock(900);
    ASSERT_EQ(host.Written(reopened.index).size(), 1u);
    host.Delivered(reopened.index, TwoWordAnswer());
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 0);
    EXPECT_EQ(values[0], 0x1234);
    EXPECT_EQ(values[1], 0xABCD);
}

}  // namespace
}  // namespace test
}  // namespace kaltry
