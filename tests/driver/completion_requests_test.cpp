// Requests that a completion routine submits to another port than its own:
// however many, they never make two ports wait for each other; the
// port-level kinds give their results during the call when the other port
// is free; what a request hands over for the call only is read during the
// call; and a request that has to wait never reaches a later port of its
// port's slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "driver/exchange_script.h"
#include "driver/fault_support.h"
#include "host/region.h"
#include "hostemu/memory_channel.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;
using namespace faults;

constexpr int8_t kChannelRequest = 2;
constexpr int8_t kTraceHookKind = 15;

struct CrossCase {
    const char* name;
    int perThread;  // reads each completion submits to the other port
    int refused;    // of them all, refused with 15 at once (beyond 512 put off at once)
};

class CrossingCompletions : public ::testing::TestWithParam<CrossCase> {};

// Fault: once the list of put-off requests was full, the rest were carried
// out at once, each thread waiting for the other's port lock while holding
// its own: two completions submitting 150 reads each to the other's port
// hung. Both threads hold their port's lock until all their reads are
// submitted; every read then either completes with the controller's values
// or, beyond 512 put off at once, is refused with 15 during its call.
TEST_P(CrossingCompletions, NeitherPortWaitsForTheOther) {
    const CrossCase& c = GetParam();
    DriverHost host;
    ExchangePort a = OpenWithUnits(host, {"1"}, true, "MEM1");
    ExchangePort b = OpenWithUnits(host, {"1"}, true, "MEM2");
    struct Read {
        RequestBlock request;
        uint16_t values[2];
        int32_t address;
        bool completedInCall;
    };
    std::deque<Read> reads(static_cast<size_t>(2 * c.perThread));
    RequestBlock rootA = host.Request(kRead).Port(a.index).Unit(-1);
    RequestBlock rootB = host.Request(kRead).Port(b.index).Unit(-1);
    Meeting inside(2), submitted(2);
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request != &rootA && request != &rootB) return 0;
        const bool fromA = request == &rootA;
        const ExchangePort& other = fromA ? b : a;
        EXPECT_TRUE(inside.Arrive()) << "both completions hold their port's lock";
        for (int k = 0; k < c.perThread; ++k) {
            Read& read = reads[static_cast<size_t>((fromA ? 0 : c.perThread) + k)];
            read.address = 100 + 2 * (k % 200);
            read.values[0] = read.values[1] = 0xDEAD;
            read.request = WordRead(host, other, read.values, 2, read.address);
            host.Submit(read.request);
            read.completedInCall = host.CompletionCount(read.request) == 1;
        }
        EXPECT_TRUE(submitted.Arrive()) << "both completions submitted all their reads";
        return 0;
    });
    BoundedThread onA([&] { host.Submit(rootA); });
    BoundedThread onB([&] { host.Submit(rootB); });
    JoinOrExit(onA, "the completion on port A");
    JoinOrExit(onB, "the completion on port B");
    host.OnCompletion(nullptr);

    SimLine lineA(host, a.index), lineB(host, b.index);
    auto allDone = [&] {
        for (const Read& read : reads) {
            if (host.CompletionCount(read.request) == 0) return false;
        }
        return true;
    };
    EXPECT_TRUE(RunLinesUntil(host, {&lineA, &lineB}, allDone)) << "reads left uncompleted";
    int refused = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        const Read& read = reads[i];
        ASSERT_EQ(host.CompletionCount(read.request), 1);
        if (read.completedInCall) {
            ++refused;
            EXPECT_EQ(+read.request.status, 15) << "completed during its call, so refused";
            continue;
        }
        EXPECT_EQ(+read.request.status, 0);
        EXPECT_EQ(read.values[0], PatternWord(read.address));
        EXPECT_EQ(read.values[1], PatternWord(read.address + 1));
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(host.HostMisuse(), "");
}

const CrossCase kCrossCases[] = {
    {"HundredFiftyEach", 150, 0},
    {"ThreeHundredEach", 300, 2 * 300 - 512},
};

INSTANTIATE_TEST_SUITE_P(Cases, CrossingCompletions, ::testing::ValuesIn(kCrossCases), CaseName());

// What the port-level kinds give when a completion of port A asks them of
// port B, whose lock no other thread holds: the same as outside a
// completion, during the call. The requests and blocks live as long as the
// test, so that one carried out after the call still finds them.
struct OtherPort {
    DriverHost& host;
    ExchangePort& b;
    RequestBlock request;
    RequestBlock queued;  // a read queued on B beforehand
    uint16_t values[2];
    uint8_t block[KALTRY_STATISTICS_BYTES];
};

struct OtherPortKindCase {
    const char* name;
    bool queueARead;  // a read waits in B's queue before the completion
    // Runs inside A's completion; checks what the call gave.
    void (*ask)(OtherPort& other);
};

class PortKindFromACompletion : public ::testing::TestWithParam<OtherPortKindCase> {};

// Fault: asked from another port's completion, kind 15 returned 0 instead
// of the record's address, kind 14 left its block unfilled when Driver
// returned, kind 7 returned 0 with busy still 1 and took the request out
// later, a flush released nothing during the call.
TEST_P(PortKindFromACompletion, GivesItsResultDuringTheCall) {
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM2", 2);
    ASSERT_EQ(+a.status, 0);
    ExchangePort b = OpenWithUnits(host, {"1"}, true, "MEM1");
    OtherPort other{host, b, {}, {}, {0, 0}, {}};
    if (GetParam().queueARead) {
        other.queued = WordRead(host, b, other.values, 2, 100);
        host.Submit(other.queued);
        ASSERT_EQ(::QueueCount(&b.record->pendingQueue), 1);
    }
    EXPECT_TRUE(InsideCompletionOf(host, a.index, [&] { GetParam().ask(other); }));
    host.AdvanceClock(3000);
    if (GetParam().queueARead) {
        EXPECT_EQ(host.CompletionCount(other.queued), 0) << "taken back, then completed";
    }
    EXPECT_EQ(host.HostMisuse(), "");
}

const OtherPortKindCase kOtherPortKindCases[] = {
    {"TraceHookReturnsTheRecord", false,
     [](OtherPort& other) {
         other.request = other.host.Request(kTraceHookKind).Port(other.b.index).Unit(0);
         other.request.onComplete =
             reinterpret_cast<CompletionRoutine>(reinterpret_cast<void (*)()>(DriverHost::TraceRoutineAddress()));
         int32_t result = other.host.Submit(other.request);
         EXPECT_EQ(result, static_cast<int32_t>(reinterpret_cast<uintptr_t>(other.b.record)));
         EXPECT_EQ(+other.request.busy, 0);
         TraceRoutine installed = other.b.record->traceRoutine;  // a packed field: copied, not bound
         EXPECT_EQ(installed, DriverHost::TraceRoutineAddress()) << "installed during the call";
     }},
    {"StatisticsFilledAndCompleted", false,
     [](OtherPort& other) {
         std::memset(other.block, 0xEE, sizeof other.block);
         other.request = other.host.Request(kStatistics).Port(other.b.index).Data(other.block);
         other.host.Submit(other.request);
         EXPECT_EQ(other.host.CompletionCount(other.request), 1) << "completed during the call";
         EXPECT_EQ(+other.request.busy, 0);
         EXPECT_EQ(+other.request.status, 0);
         uint32_t transmitted = 0;
         std::memcpy(&transmitted, other.block + 16, sizeof transmitted);
         EXPECT_EQ(transmitted, +other.b.record->framesTransmitted) << "the block was filled during the call";
     }},
    {"CancelTakesTheQueuedRequestOut", true,
     [](OtherPort& other) {
         other.queued.kind = kCancel;
         int32_t removed = other.host.Submit(other.queued);
         EXPECT_NE(removed & 0xFF, 0) << "taken out of the queue";
         EXPECT_EQ(+other.queued.busy, 0);
         EXPECT_EQ(::QueueCount(&other.b.record->pendingQueue), 0);
     }},
    {"FlushReleasesDuringTheCall", true,
     [](OtherPort& other) {
         other.request = other.host.Request(kFlush).Port(other.b.index);
         other.host.Submit(other.request);
         EXPECT_EQ(other.host.CompletionCount(other.request), 1) << "completed during the call";
         EXPECT_EQ(+other.request.status, 0);
         EXPECT_EQ(+other.queued.busy, 0) << "released during the call";
         EXPECT_EQ(+other.queued.hostError, 8194);
     }},
    // Kind 2 goes to the channel layer during the call, whose result Driver
    // returns.
    {"ChannelRequestPassedOn", false,
     [](OtherPort& other) {
         hostemu::MemoryChannel* channel = other.host.Channel(other.b.index);
         hostemu::MemoryFaults faults = hostemu::GetMemoryFaults(channel);
         faults.requestResult = 77;
         hostemu::SetMemoryFaults(channel, faults);
         other.request = other.host.Request(kChannelRequest).Port(other.b.index);
         EXPECT_EQ(other.host.Submit(other.request), 77);
         EXPECT_EQ(hostemu::MemoryRequests(channel), std::vector<RequestBlock*>{&other.request});
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, PortKindFromACompletion, ::testing::ValuesIn(kOtherPortKindCases), CaseName());

// Fault: a unit probe put off from another port's completion read its block
// and station text after Driver had returned: a completion registered
// stations "1" and "2" from one buffer, then reused it, and both probes
// registered what the buffer held later (under the address checker, a
// read of freed memory). Another thread holds port B's lock meanwhile, so
// that the probes do have to wait.
TEST(ProbeFromACompletion, ReadsItsBlockDuringTheCall) {
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM2", 2);
    ASSERT_EQ(+a.status, 0);
    OpenedPort b = host.OpenPort("MEM1", 4);
    ASSERT_EQ(+b.status, 0);
    host.AdvanceClock(1000);

    // A completion on port B that holds B's lock until it is let go.
    RequestBlock holder = host.Request(kRead).Port(b.index).Unit(-1);
    Signal holding, letGo;
    RequestBlock refusedOnA = host.Request(kRead).Port(a.index).Unit(-1);
    RequestBlock first = host.Request(kProbe).Port(b.index);
    RequestBlock second = host.Request(kProbe).Port(b.index);
    std::string buffer(8, '\0');
    const std::string later = "8";
    UnitProbeBlock block;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &holder) {
            holding.Set();
            EXPECT_TRUE(letGo.Wait()) << "never let go";
            return 0;
        }
        if (request != &refusedOnA) return 0;
        std::memset(&block, 0, sizeof block);
        block.addressText = buffer.data();
        std::strcpy(&buffer[0], "1");
        first.data = &block;
        host.Submit(first);
        std::strcpy(&buffer[0], "2");
        second.data = &block;
        host.Submit(second);
        // The host's buffer and block are its own again.
        std::strcpy(&buffer[0], "9");
        block.addressText = later.c_str();
        letGo.Set();
        return 0;
    });
    ASSERT_NO_FATAL_FAILURE(SubmitWhileAnotherHolds(host, holder, holding, refusedOnA));
    host.OnCompletion(nullptr);

    EXPECT_EQ(+b.units[0].inUse, 1);
    EXPECT_EQ(+b.units[0].address, 1);
    EXPECT_EQ(+b.units[1].inUse, 1);
    EXPECT_EQ(+b.units[1].address, 2);
    EXPECT_EQ(+b.units[2].inUse, 0) << "no third station";
    SimLine line(host, b.index);
    ASSERT_TRUE(RunLinesUntil(host, {&line}, [&] {
        return host.CompletionCount(first) == 1 && host.CompletionCount(second) == 1;
    })) << "the probes did not complete";
    EXPECT_EQ(+first.unit, 0);
    EXPECT_EQ(+second.unit, 1);
    EXPECT_EQ(+first.status, 0);
    std::vector<std::string> frames = host.Written(b.index);
    EXPECT_NE(std::find(frames.begin(), frames.end(), ProbeFrame("01")), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), ProbeFrame("02")), frames.end());
    EXPECT_EQ(host.HostMisuse(), "");
}

// Fault: a request put off from a completion of port A survived the close
// of its port B (made meanwhile on another thread) and was carried out on
// the port opened next in B's slot, completing with that port's values. A
// put-off request whose port closes is completed with 18 or released; it
// never reaches a later port of the slot. Another thread holds B's lock
// while the read is submitted, so that it does have to wait.
TEST(PutOffRequestOfAClosedPort, NeverReachesTheNextPortOfItsSlot) {
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM2", 2);
    ASSERT_EQ(+a.status, 0);
    ExchangePort b = OpenWithUnits(host, {"1"}, true, "MEM1");
    uint16_t values[2] = {0xDEAD, 0xDEAD};
    RequestBlock read = WordRead(host, b, values, 2, 100);
    RequestBlock holder = host.Request(kRead).Port(b.index).Unit(-1);
    RequestBlock refusedOnA = host.Request(kRead).Port(a.index).Unit(-1);
    Signal holding, letGo;
    OpenedPort c{};
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &holder) {
            holding.Set();
            EXPECT_TRUE(letGo.Wait()) << "never let go";
        }
        if (request != &refusedOnA) return 0;
        host.Submit(read);
        // The close waits for B's lock until the holder lets go.
        BoundedThread closer([&] {
            EXPECT_EQ(host.ClosePort(b.index), 0);
            c = host.OpenPort("MEM3", 2);
            // Station 1 on the new port: its table entry is taken at once.
            host.ProbeUnit(c.index, "1");
        });
        WaitUntil([&] { return closer.Blocked() || closer.Finished(); }, kShortBound);
        letGo.Set();
        JoinOrExit(closer, "a close and an open on another thread");
        return 0;
    });
    ASSERT_NO_FATAL_FAILURE(SubmitWhileAnotherHolds(host, holder, holding, refusedOnA));
    host.OnCompletion(nullptr);
    ASSERT_EQ(+c.status, 0);
    ASSERT_EQ(+c.index, +b.index) << "the new port takes the freed slot";

    SimLine line(host, c.index);
    RunLinesUntil(
        host, {&line}, [] { return false; }, 3000);
    EXPECT_EQ(+read.busy, 0) << "still the driver's";
    if (host.CompletionCount(read) != 0) {
        EXPECT_EQ(host.CompletionCount(read), 1);
        EXPECT_EQ(+read.status, 18) << "carried out on the port opened later";
    } else {
        EXPECT_EQ(+read.hostError, 8194) << "neither completed nor released";
    }
    EXPECT_EQ(values[0], 0xDEAD) << "written with the new port's values";
    for (const std::string& frame : host.Written(c.index)) {
        EXPECT_EQ(frame, ProbeFrame("01")) << "the new port framed the old port's request";
    }
    EXPECT_EQ(host.HostMisuse(), "");
}

// Fault: once a completion had put a request off (its port's lock taken by
// another thread), every later request of that thread was put off behind
// it, even a cancel for the completion's own port, whose lock the thread
// holds: the cancel returned 0 with the queued record still busy, and took
// the record out later, after the host had taken it for not found. A
// request for a port whose lock the thread holds runs during the call; one
// for the port with a request put off waits behind it.
TEST(RequestAfterAPutOffOne, ForItsOwnPortRunsDuringTheCall) {
    DriverHost host;
    ExchangePort a = OpenWithUnits(host, {"1"}, true, "MEM1");
    ExchangePort b = OpenWithUnits(host, {"1"}, true, "MEM2");
    uint16_t valuesA[2] = {}, valuesB[2] = {}, moreB[2] = {};
    RequestBlock queuedOnA = WordRead(host, a, valuesA, 2, 100);
    RequestBlock readB = WordRead(host, b, valuesB, 2, 200);
    RequestBlock laterB = WordRead(host, b, moreB, 2, 300);
    host.Submit(queuedOnA);
    ASSERT_EQ(+queuedOnA.busy, 1);
    RequestBlock holder = host.Request(kRead).Port(b.index).Unit(-1);
    RequestBlock refusedOnA = host.Request(kRead).Port(a.index).Unit(-1);
    Signal holding, letGo;
    int32_t removed = -1;
    uint8_t busyAfterCancel = 1;
    uint8_t laterBusy = 0;
    int laterCompletions = -1;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &holder) {
            holding.Set();
            EXPECT_TRUE(letGo.Wait()) << "never let go";
            return 0;
        }
        if (request != &refusedOnA) return 0;
        host.Submit(readB);  // B's lock is taken: put off
        queuedOnA.kind = kCancel;
        removed = host.Submit(queuedOnA);
        busyAfterCancel = queuedOnA.busy;
        host.Submit(laterB);  // behind readB
        laterBusy = laterB.busy;
        laterCompletions = host.CompletionCount(laterB);
        letGo.Set();
        return 0;
    });
    ASSERT_NO_FATAL_FAILURE(SubmitWhileAnotherHolds(host, holder, holding, refusedOnA));
    host.OnCompletion(nullptr);
    EXPECT_NE(removed & 0xFF, 0) << "the cancel of a request of the completion's own port was put off";
    EXPECT_EQ(+busyAfterCancel, 0);
    EXPECT_EQ(+laterBusy, 1) << "a request for the port with one put off overtook it";
    EXPECT_EQ(laterCompletions, 0);
    EXPECT_EQ(host.CompletionCount(queuedOnA), 0) << "a cancelled request is not completed";
    EXPECT_EQ(host.HostMisuse(), "");
}

}  // namespace
}  // namespace test
}  // namespace kaltry
