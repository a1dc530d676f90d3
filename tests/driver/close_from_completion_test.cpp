// Closing ports from completion routines: the host's DeleteTimer and
// ChannelSetReceiver(null) are never called by a thread that holds a port
// lock, however many ports are closed; a close of another port made from a
// completion is done during its call and leaves the record free to open
// again; a close that completes later does so after its teardown; and a
// host whose removal calls wait for running routines on other threads is
// never made to wait for the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/exchange_script.h"
#include "driver/fault_support.h"
#include "host/region.h"
#include "hostemu/channels.h"
#include "hostemu/host_watch.h"
#include "hostemu/memory_channel.h"
#include "hostemu/posix/realtime_clock.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;
using namespace faults;

constexpr int8_t kClose = 12;

// Counts the DeleteTimer and ChannelSetReceiver(null) calls made by a
// thread inside a completion that the driver runs under a port lock.
class TeardownUnderLockCounter {
public:
    TeardownUnderLockCounter() {
        hostemu::WatchHostCalls([this](const hostemu::WatchedHostCall& call) {
            if (call.call == hostemu::WatchedCall::kSetReceiver && call.routine != nullptr) return;
            ++calls_;
            if (InsideLockedCompletion()) ++underLock_;
        });
    }
    ~TeardownUnderLockCounter() { hostemu::WatchHostCalls(nullptr); }
    int calls() const { return calls_.load(); }
    int underLock() const { return underLock_.load(); }

private:
    std::atomic<int> calls_{0};
    std::atomic<int> underLock_{0};
};

struct ManyClosesCase {
    const char* name;
    int threads;  // each closes and reopens its own line from its completion
    int cycles;   // closes per completion
    int rounds;   // completions per thread, one after the other
};

class ManyClosesFromCompletions : public ::testing::TestWithParam<ManyClosesCase> {};

// Fault: a close made from a completion keeps its teardown until the thread
// has left the port lock, in a list of 64 places; once they were taken, the
// next close deleted its timers and removed its receive routine under the
// lock. Each completion here closes its own line and opens its record again,
// cycle after cycle (an open may be refused for want of a slot, which ends
// the completion's cycles); the threads leave their completions together.
TEST_P(ManyClosesFromCompletions, NeverTearDownUnderALock) {
    const ManyClosesCase& c = GetParam();
    DriverHost host;
    std::vector<std::unique_ptr<RawPort>> lines;
    std::vector<int16_t> index(static_cast<size_t>(c.threads), -1);
    for (int t = 0; t < c.threads; ++t) {
        std::string name = "MEM" + std::to_string(t);
        ASSERT_NE(hostemu::AddMemoryChannel(name.c_str()), nullptr);
        lines.push_back(std::make_unique<RawPort>(host, name));
        RequestBlock open = lines.back()->Open(host);
        ASSERT_EQ(+open.status, 0);
        index[static_cast<size_t>(t)] = open.port;
    }
    hostemu::SetDeleteTimerDelay(std::chrono::microseconds(20));
    TeardownUnderLockCounter counter;
    std::vector<RequestBlock> roots(static_cast<size_t>(c.threads));
    int closes = 0;
    std::atomic<int> closed{0};
    for (int round = 0; round < c.rounds; ++round) {
        SCOPED_TRACE(round);
        Meeting leave(c.threads);
        host.OnCompletion([&](RequestBlock* request) -> int32_t {
            auto root = std::find_if(roots.begin(), roots.end(), [&](const RequestBlock& r) { return &r == request; });
            if (root == roots.end()) return 0;
            InLockedCompletion mark;
            const size_t t = static_cast<size_t>(root - roots.begin());
            for (int cycle = 0; cycle < c.cycles && index[t] >= 0; ++cycle) {
                RequestBlock close = host.Request(kClose).Port(index[t]).OnComplete(nullptr);
                host.Submit(close);
                EXPECT_EQ(+close.status, 0);
                ++closed;
                RequestBlock open = lines[t]->Open(host);
                index[t] = open.status == 0 ? open.port : -1;
                if (open.status != 0) {
                    EXPECT_EQ(+open.status, 17) << "only a slot may be missing";
                }
            }
            EXPECT_TRUE(leave.Arrive()) << "the other completions did not end their cycles";
            return 0;
        });
        std::vector<std::unique_ptr<BoundedThread>> threads;
        for (int t = 0; t < c.threads; ++t) {
            roots[static_cast<size_t>(t)] = host.Request(kRead).Port(index[static_cast<size_t>(t)]).Unit(-1);
            threads.push_back(std::make_unique<BoundedThread>([&, t] { host.Submit(roots[static_cast<size_t>(t)]); }));
        }
        for (auto& thread : threads) JoinOrExit(*thread, "a completion closing its line");
        host.OnCompletion(nullptr);
        // A line whose last open found no slot is opened again now.
        for (int t = 0; t < c.threads; ++t) {
            if (index[static_cast<size_t>(t)] >= 0) continue;
            RequestBlock open = lines[static_cast<size_t>(t)]->Open(host);
            ASSERT_EQ(+open.status, 0) << "the slots of the closed ports came free";
            index[static_cast<size_t>(t)] = open.port;
        }
    }
    closes = closed.load();
    EXPECT_GE(counter.calls(), closes * 3) << "the three timers of each close";
    EXPECT_EQ(counter.underLock(), 0) << "teardown calls made with a port lock held";
    EXPECT_EQ(hostemu::LiveTimerCount(), 3 * c.threads);
    EXPECT_EQ(host.HostMisuse(), "");
}

const ManyClosesCase kManyClosesCases[] = {
    {"SeventyInOneCompletion", 1, 70, 1},
    {"FortyInOneCompletionThreeTimesOver", 1, 40, 3},
    {"FourThreadsTwentyEach", 4, 20, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ManyClosesFromCompletions, ::testing::ValuesIn(kManyClosesCases), CaseName());

// Fault: in port A's completion the host closed port B, and then opened B's
// record again. The close had been put off (it returned 0, still busy), the
// open found the record still open and took it a second time, and the
// put-off close then deleted the new port's timers. The close behaves as if
// done during its call, and the record opens again and works.
TEST(CloseFromAnotherCompletion, LeavesTheRecordFreeToOpenAgain) {
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM2", 2);
    ASSERT_EQ(+a.status, 0);
    ExchangePort b = OpenWithUnits(host, {"1"}, true, "MEM1");
    RequestBlock close = host.Request(kClose).Port(b.index);
    OpenedPort again{};
    EXPECT_TRUE(InsideCompletionOf(host, a.index, [&] {
        host.Submit(close);
        EXPECT_EQ(host.CompletionCount(close), 1) << "completed during the call";
        EXPECT_EQ(+close.busy, 0);
        EXPECT_EQ(+close.status, 0);
        PortOptions options;
        options.record = b.record;
        again = host.OpenPort("MEM1", 4, options);
        EXPECT_EQ(+again.status, 0);
    }));
    ASSERT_EQ(+again.status, 0);
    EXPECT_EQ(hostemu::LiveTimerCount(), 6) << "port A's timers and the reopened port's";
    ExpectPortWorks(host, again.index);
    EXPECT_EQ(host.ClosePort(again.index), 0);
    EXPECT_EQ(hostemu::LiveTimerCount(), 3);
    EXPECT_EQ(host.HostMisuse(), "");
}

// Fault: an open put off behind a close (from a completion of port A while
// another thread held port B's lock) was refused with 15 when its port name
// had 64 characters or more, which a /dev/serial/by-id/... name has; made
// during its call the same open succeeded. The put-off open keeps the name.
TEST(OpenPutOffBehindAClose, KeepsALongPortName) {
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM2", 2);
    ASSERT_EQ(+a.status, 0);
    ExchangePort b = OpenWithUnits(host, {"1"}, true, "MEM1");
    const std::string longName =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K5QXY-if00-port0-and-more-than-"
        "sixty-four-characters";
    ASSERT_GE(longName.size(), 64u);
    RequestBlock close = host.Request(kClose).Port(b.index);
    RequestBlock holder = host.Request(kRead).Port(b.index).Unit(-1);
    RequestBlock refusedOnA = host.Request(kRead).Port(a.index).Unit(-1);
    ASSERT_NE(hostemu::AddMemoryChannel(longName.c_str()), nullptr);
    RawPort line(host, longName, 4);
    line.Block()->portRecord = b.record;  // B's record, opened again behind its close
    RequestBlock open = host.Request(ports::kOpen).Data(line.Block());
    Signal holding, letGo;
    uint8_t openBusyInCall = 0;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &holder) {
            holding.Set();
            EXPECT_TRUE(letGo.Wait()) << "never let go";
        }
        if (request == &refusedOnA) {
            host.Submit(close);
            host.Submit(open);
            openBusyInCall = open.busy;
            letGo.Set();
        }
        return 0;
    });
    ASSERT_NO_FATAL_FAILURE(SubmitWhileAnotherHolds(host, holder, holding, refusedOnA));
    host.OnCompletion(nullptr);
    ASSERT_EQ(host.CompletionCount(close), 1);
    EXPECT_EQ(+close.status, 0);
    EXPECT_EQ(+openBusyInCall, 1) << "the open was not put off behind the close";
    ASSERT_EQ(host.CompletionCount(open), 1);
    EXPECT_EQ(+open.status, 0) << "the put-off open of a long name was refused";
    ASSERT_GE(open.port, 0);
    EXPECT_EQ(host.ClosePort(open.port), 0);
    EXPECT_EQ(host.HostMisuse(), "");
}

// The host calls a close's teardown made before the close completed.
struct TeardownSeen {
    int deletedTimers = 0;  // of the port's three
    bool receiverRemoved = false;
    bool insideLockedCompletion = false;
};

TeardownSeen SeenBefore(const PortRecord& port, int setReceiversBefore) {
    TeardownSeen seen;
    for (TimerId timer : {port.pollTimer, port.responseTimer, port.transmitTimer}) {
        seen.deletedTimers += hostemu::CountServiceCalls(hostemu::kDeleteTimer, timer);
    }
    for (int i = setReceiversBefore; i < hostemu::SetReceiverCallCount(); ++i) {
        const hostemu::SetReceiverCall* call = hostemu::SetReceiverCallAt(i);
        if (call->channel == port.channel && call->routine == nullptr) seen.receiverRemoved = true;
    }
    seen.insideLockedCompletion = InsideLockedCompletion();
    return seen;
}

struct CloseCompletionCase {
    const char* name;
    // Another thread holds port B's lock (a completion of B that waits)
    // while a completion of port A closes B: the close has to wait.
    bool fromABusyPortsNeighbour;
};

class CloseCompletion : public ::testing::TestWithParam<CloseCompletionCase> {};

// Fault: a close put off from another port's completion was carried out
// under the closed port's lock and completed there, before its timers were
// deleted. A close that does not complete during a call of a completion
// completes once its three timers are deleted and its receive routine is
// removed, with no port lock held.
TEST_P(CloseCompletion, ComesAfterTheTeardown) {
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM2", 2);
    ASSERT_EQ(+a.status, 0);
    ExchangePort b = OpenWithUnits(host, {"1"}, true, "MEM1");
    const PortRecord port = *b.record;
    const int setReceiversBefore = hostemu::SetReceiverCallCount();
    RequestBlock close = host.Request(kClose).Port(b.index);
    TeardownSeen seen;
    RequestBlock holder = host.Request(kRead).Port(b.index).Unit(-1);
    RequestBlock refusedOnA = host.Request(kRead).Port(a.index).Unit(-1);
    Signal holding, letGo;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &close) seen = SeenBefore(port, setReceiversBefore);
        if (request == &holder) {
            holding.Set();
            EXPECT_TRUE(letGo.Wait()) << "never let go";
        }
        if (request == &refusedOnA) {
            InLockedCompletion mark;
            host.Submit(close);
            letGo.Set();
        }
        return 0;
    });
    if (!GetParam().fromABusyPortsNeighbour) {
        host.Submit(close);
    } else {
        ASSERT_NO_FATAL_FAILURE(SubmitWhileAnotherHolds(host, holder, holding, refusedOnA));
    }
    host.OnCompletion(nullptr);
    ASSERT_EQ(host.CompletionCount(close), 1);
    EXPECT_EQ(+close.status, 0);
    EXPECT_EQ(seen.deletedTimers, 3) << "completed before its timers were deleted";
    EXPECT_TRUE(seen.receiverRemoved) << "completed before its receive routine was removed";
    EXPECT_FALSE(seen.insideLockedCompletion);
    EXPECT_EQ(hostemu::LiveTimerCount(), 3);
    EXPECT_EQ(host.HostMisuse(), "");
}

const CloseCompletionCase kCloseCompletionCases[] = {
    {"TopLevel", false},
    {"PutOffByAPortThatIsBusy", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CloseCompletion, ::testing::ValuesIn(kCloseCompletionCases), CaseName());

// A host whose ChannelSetReceiver(null) and DeleteTimer wait for a running
// routine on other threads, never for one on the calling thread: a port
// closed from a completion that runs inside its own receive routine (on the
// host's reader thread) or its own response timer (on the real-time
// clock's timer thread) is closed without a wait for itself.
TEST(CloseFromARoutinesOwnCompletion, InsideTheReceiveRoutine) {
    DriverHost host;
    hostemu::SetReceiverRemovalWaits(true);
    ExchangePort line = OpenWithUnits(host, {"1"});
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    host.AdvanceClock(100);
    ASSERT_EQ(host.Written(line.index).size(), 1u);
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &read) {
            EXPECT_EQ(host.ClosePort(line.index), 0);
        }
        return 0;
    });
    RunOrExit("the receive routine that closed its port",
              [&] { host.Delivered(line.index, Answer("0101OK12345678")); });
    host.OnCompletion(nullptr);
    EXPECT_EQ(+read.status, 0);
    EXPECT_FALSE(hostemu::MemoryReceiverInstalled(host.Channel(line.index)));
    EXPECT_EQ(hostemu::ReceiverRemovalGaveUp(), 0) << "the removal waited for its own thread";
    EXPECT_EQ(hostemu::LiveTimerCount(), 0);
}

TEST(CloseFromARoutinesOwnCompletion, InsideTheResponseTimerOnTheRealTimeClock) {
    DriverHost host;
    host.InfoBlock()->responseTimeout = 20;
    host.InfoBlock()->retryLimit = 0;
    hostemu::SelectServiceBackend(&hostemu::RealTimeClockBackend());
    OpenedPort port = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+port.status, 0);
    Signal done;
    RequestBlock& probe = host.Keep(host.Request(kProbe).Port(port.index));
    UnitProbeBlock block;
    std::memset(&block, 0, sizeof block);
    block.addressText = "1";
    probe.data = &block;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request != &probe) return 0;
        EXPECT_EQ(+request->status, 21) << "no controller answers";
        EXPECT_EQ(host.ClosePort(port.index), 0);
        done.Set();
        return 0;
    });
    host.Submit(probe);
    const bool closed = done.Wait();
    if (!closed) {
        std::fprintf(stderr, "[  FAILED  ] the close inside the timer routine did not return; ending the run\n");
        std::_Exit(1);
    }
    host.OnCompletion(nullptr);
    EXPECT_TRUE(WaitUntil([] { return hostemu::RealTimeLiveTimerCount() == 0; }, kBound));
    hostemu::StopRealTimeClock();
    hostemu::SelectServiceBackend(nullptr);
    EXPECT_EQ(hostemu::RealTimeMisuseCount(), 0);
}

}  // namespace
}  // namespace test
}  // namespace kaltry
