// A line opened again right after a close made from a completion: neither
// a timer of the closed port that expires late nor the closed port's late
// teardown reaches the port opened after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "driver/exchange_script.h"
#include "driver/fault_support.h"
#include "hostemu/channels.h"
#include "hostemu/host_watch.h"
#include "hostemu/memory_channel.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;
using namespace faults;

struct OldTimerCase {
    const char* name;
    TimerId PortRecord::*timer;  // the closed port's timer that expires late
    bool sameRecord;             // the host opens the same record again, else another on the same line
    int16_t transmitDelay;       // so that the transmit timer is running
};

class OldTimerOfAClosedPort : public ::testing::TestWithParam<OldTimerCase> {};

// Fault: a port closed from its own completion gave its slot free at once,
// before its timers were deleted; the host opened the line again into that
// slot, and an old timer that expired meanwhile acted on the new port (a
// time-out counted, a tick re-armed). The old timer fires on the host's
// timer thread while the completion still runs; whatever it finds, the new
// port is left as it was and no timer of its is touched.
TEST_P(OldTimerOfAClosedPort, NeverActsOnThePortOpenedAfterIt) {
    const OldTimerCase& c = GetParam();
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    host.InfoBlock()->transmitDelay = static_cast<uint16_t>(c.transmitDelay);
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    host.AdvanceClock(100);  // built, and written unless it waits for the transmit delay
    const TimerId old = line.record->*(c.timer);
    hostemu::TimerState state;
    ASSERT_TRUE(hostemu::TimerInfo(old, &state) && state.armed) << "the old timer is running";

    std::unique_ptr<RawPort> other;
    PortRecord* fresh = nullptr;
    PortRecord before;
    int callsBefore = 0;
    std::unique_ptr<BoundedThread> timerThread;
    std::atomic<bool> fired{false};
    EXPECT_TRUE(InsideCompletionOf(host, line.index, [&] {
        RequestBlock flush = host.Request(kFlush).Port(line.index).OnComplete(nullptr);
        host.Submit(flush);
        EXPECT_EQ(host.ClosePort(line.index), 0);
        if (c.sameRecord) {
            PortOptions options;
            options.record = line.record;
            OpenedPort again = host.OpenPort("MEM1", 4, options);
            ASSERT_EQ(+again.status, 0);
            fresh = again.record;
        } else {
            other = std::make_unique<RawPort>(host, "MEM1", 4);
            RequestBlock open = other->Open(host);
            ASSERT_EQ(+open.status, 0);
            fresh = &other->record;
        }
        std::memcpy(&before, fresh, sizeof before);
        callsBefore = hostemu::ServiceCallCount();
        // The same record's lock is this thread's: its routine runs here,
        // as a host may run a due timer from inside a completion. Another
        // record's routine runs on a thread of its own.
        if (c.sameRecord) {
            fired = hostemu::FireTimerNow(old);
        } else {
            timerThread = std::make_unique<BoundedThread>([&] { fired = hostemu::FireTimerNow(old); });
            JoinOrExit(*timerThread, "the old timer's routine");
        }
    }));
    EXPECT_TRUE(fired.load()) << "the old timer was still there to fire";
    EXPECT_EQ(+fresh->timeoutCount, +before.timeoutCount) << "a time-out counted on the new port";
    EXPECT_EQ(std::memcmp(&before, fresh, sizeof before), 0) << "the old timer worked on the new port";
    for (int i = callsBefore; i < hostemu::ServiceCallCount(); ++i) {
        hostemu::ServiceCall call;
        ASSERT_TRUE(hostemu::ServiceCallAt(i, &call));
        EXPECT_EQ(call.code, hostemu::kDeleteTimer) << "the old timer called the host: " << FormatServiceCall(call);
    }
    EXPECT_EQ(hostemu::LiveTimerCount(), 3) << "the old port's timers are deleted";
    EXPECT_EQ(host.HostMisuse(), "");
}

const OldTimerCase kOldTimerCases[] = {
    {"ResponseSameRecord", &PortRecord::responseTimer, true, 0},
    {"ResponseOtherRecord", &PortRecord::responseTimer, false, 0},
    {"PollSameRecord", &PortRecord::pollTimer, true, 0},
    {"PollOtherRecord", &PortRecord::pollTimer, false, 0},
    {"TransmitOtherRecord", &PortRecord::transmitTimer, false, 500},
};

INSTANTIATE_TEST_SUITE_P(Cases, OldTimerOfAClosedPort, ::testing::ValuesIn(kOldTimerCases), CaseName());

// Fault: the teardown of a close made from a completion ran once its thread
// had left the lock, and removed the line's receive routine after the host
// had opened the line again on another thread: the new port lost its
// routine (every time when DeleteTimer took 20 us). Here the closing
// thread's DeleteTimer waits until the line has been opened again.
TEST(LineOpenedAgainAfterACloseFromACompletion, KeepsItsReceiveRoutine) {
    DriverHost host;
    ExchangePort old = OpenWithUnits(host, {"1"});
    const TimerId oldTimers[] = {old.record->pollTimer, old.record->responseTimer, old.record->transmitTimer};
    Signal closed, reopened;
    std::atomic<bool> waited{false};
    hostemu::WatchHostCalls([&](const hostemu::WatchedHostCall& call) {
        if (call.call != hostemu::WatchedCall::kDeleteTimer) return;
        if (std::find(std::begin(oldTimers), std::end(oldTimers), call.timer) == std::end(oldTimers)) return;
        if (!waited.exchange(true)) reopened.Wait(kShortBound);
    });
    RequestBlock refused = host.Request(kRead).Port(old.index).Unit(-1);
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request != &refused) return 0;
        EXPECT_EQ(host.ClosePort(old.index), 0);
        closed.Set();
        return 0;
    });
    BoundedThread closer([&] { host.Submit(refused); });
    ASSERT_TRUE(closed.Wait());
    OpenedPort again = host.OpenPort("MEM1", 4);
    reopened.Set();
    JoinOrExit(closer, "the completion that closed the line");
    host.OnCompletion(nullptr);
    hostemu::WatchHostCalls(nullptr);
    ASSERT_EQ(+again.status, 0);
    EXPECT_TRUE(hostemu::MemoryReceiverInstalled(again.channel)) << "the new port lost its receive routine";
    hostemu::ChannelInfo info;
    ASSERT_TRUE(hostemu::ChannelInfoOf(again.record->channel, &info));
    EXPECT_EQ(+info.receiverPort, +again.index);
    ExpectPortWorks(host, again.index);
    EXPECT_EQ(host.HostMisuse(), "");
}

}  // namespace
}  // namespace test
}  // namespace kaltry
