// Ports opened, closed and worked on from several threads, as a real host
// does: slot claims, the port lock across a close and a reopen, routines
// that wait for the lock while the port closes, completion routines that
// submit to other ports, and cancel, flush and removal against the engine.
// Every wait is bounded and fails the test instead of hanging it.
#include <gtest/gtest.h>
// POSIX: the waits look at the state of other threads through /proc.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/exchange_script.h"
#include "driver/port_support.h"
#include "driver/thread_support.h"
#include "hostemu/channels.h"
#include "hostemu/memory_channel.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

constexpr int8_t kClose = 12;

// Host memory for a port opened straight through Driver, so that any thread
// can open it (the fixture's OpenPort is for the test's own thread).
struct RawPort {
    explicit RawPort(const std::string& name) : block(offsetof(PortOpenBlock, portName) + name.size() + 1, '\0') {
        std::memset(&record, 0, sizeof record);
        std::memset(units, 0, sizeof units);
        PortOpenBlock* open = Block();
        open->unitCount = 2;
        open->portRecord = &record;
        open->unitTable = units;
        std::memcpy(open->portName, name.c_str(), name.size() + 1);
    }
    PortOpenBlock* Block() { return reinterpret_cast<PortOpenBlock*>(block.data()); }

    PortRecord record;
    UnitEntry units[2];
    std::vector<char> block;
};

// Eight threads open four ports each at the same moment, then close them
// at the same moment, twenty times over: every open gets a slot of its own,
// each open port has its three timers, and a closed port leaves none.
TEST(PortThreads, OpensAtTheSameMomentGetSlotsOfTheirOwn) {
    DriverHost host;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 4;
    std::vector<std::unique_ptr<RawPort>> ports;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        std::string name = "MEM" + std::to_string(i);
        ASSERT_NE(hostemu::AddMemoryChannel(name.c_str()), nullptr);
        ports.push_back(std::make_unique<RawPort>(name));
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::array<int16_t, kThreads * kPerThread> index;
        std::array<int32_t, kThreads * kPerThread> status;
        for (int step = 0; step < 2; ++step) {
            std::atomic<int> ready{0};
            std::vector<std::unique_ptr<BoundedThread>> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.push_back(std::make_unique<BoundedThread>([&, t] {
                    ++ready;
                    WaitUntil([&] { return ready.load() == kThreads; });
                    for (int k = 0; k < kPerThread; ++k) {
                        int i = t * kPerThread + k;
                        if (step == 0) {
                            RequestBlock open = host.Request(kOpen).Data(ports[i]->Block()).OnComplete(nullptr);
                            host.Submit(open);
                            index[i] = open.port;
                            status[i] = open.status;
                        } else {
                            RequestBlock close = host.Request(kClose).Port(index[i]).OnComplete(nullptr);
                            host.Submit(close);
                            status[i] = close.status;
                        }
                    }
                }));
            }
            for (auto& thread : threads) ASSERT_TRUE(thread->Join()) << "an open or close did not return";
            std::set<int16_t> slots;
            for (int i = 0; i < kThreads * kPerThread; ++i) {
                EXPECT_EQ(status[i], 0) << "port " << i << (step == 0 ? " open" : " close");
                slots.insert(index[i]);
            }
            EXPECT_EQ(slots.size(), static_cast<size_t>(kThreads * kPerThread)) << "two opens shared a slot";
            EXPECT_EQ(hostemu::LiveTimerCount(), step == 0 ? 3 * kThreads * kPerThread : 0);
        }
    }
    EXPECT_EQ(host.HostMisuse(), "");
}

// The routines as the host holds them for a port.
struct PortRoutines {
    PortRoutine poll, response, transmit, receive;
};

PortRoutines RoutinesOf(const PortRecord* port) {
    hostemu::TimerState poll, response, transmit;
    EXPECT_TRUE(hostemu::TimerInfo(+port->pollTimer, &poll));
    EXPECT_TRUE(hostemu::TimerInfo(+port->responseTimer, &response));
    EXPECT_TRUE(hostemu::TimerInfo(+port->transmitTimer, &transmit));
    hostemu::ChannelInfo channel;
    EXPECT_TRUE(hostemu::ChannelInfoOf(+port->channel, &channel));
    return PortRoutines{poll.routine, response.routine, transmit.routine, channel.receiver};
}

struct WaitingCase {
    const char* name;
    PortRoutine PortRoutines::*routine;
    bool reopen;  // the host opens the same record again, in the same slot
};

class RoutineWaitingAtClose : public ::testing::TestWithParam<WaitingCase> {};

// A routine waits for the port lock while the host, inside a completion
// routine that holds it, closes the port (and perhaps opens it again). Once
// it has the lock the routine finds that its port is gone and does nothing:
// no count, no timer started, nothing read or written.
TEST_P(RoutineWaitingAtClose, DoesNothingOnceItHasTheLock) {
    const WaitingCase& c = GetParam();
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    PortRecord* port = line.record;
    uint16_t values[2] = {};
    RequestBlock pending = WordRead(host, line, values, 2, 100);
    host.Submit(pending);  // something for each routine to work on
    port->readyToSend = 1;
    hostemu::MemoryPush(host.Channel(line.index), Answer("0101OK12345678"));
    const PortRoutine routine = RoutinesOf(port).*(c.routine);
    const int16_t index = line.index;

    PortRecord before;
    int callsBefore = 0;
    std::unique_ptr<BoundedThread> waiter;
    bool waited = false;
    host.OnCompletion([&](RequestBlock*) -> int32_t {
        waiter = std::make_unique<BoundedThread>([&] { routine(index); });
        waited = WaitUntil([&] { return waiter->Blocked(); });
        EXPECT_EQ(host.ClosePort(index), 0);
        if (c.reopen) {
            PortOptions options;
            options.record = port;
            OpenedPort again = host.OpenPort("MEM1", 4, options);
            EXPECT_EQ(+again.status, 0);
        }
        std::memcpy(&before, port, sizeof before);
        callsBefore = hostemu::ServiceCallCount();
        return 0;
    });
    RequestBlock refused = host.Request(kRead).Port(index).Unit(-1);
    host.Submit(refused);  // completed inside the lock
    host.OnCompletion(nullptr);
    ASSERT_TRUE(waited) << "the routine did not wait for the lock";
    ASSERT_TRUE(waiter->Join()) << "the routine did not return";
    EXPECT_EQ(std::memcmp(&before, port, sizeof before), 0) << "the routine worked on the record";
    // The close deletes the timers once the completion has left the lock;
    // nothing else calls the host.
    for (int i = callsBefore; i < hostemu::ServiceCallCount(); ++i) {
        hostemu::ServiceCall call;
        ASSERT_TRUE(hostemu::ServiceCallAt(i, &call));
        EXPECT_EQ(call.code, hostemu::kDeleteTimer)
            << "the routine called the host: " << hostemu::FormatServiceCall(call);
    }
    EXPECT_EQ(hostemu::LiveTimerCount(), c.reopen ? 3 : 0) << "the closed port's timers are deleted";
    EXPECT_EQ(host.HostMisuse(), "");
    EXPECT_EQ(host.CompletionCount(pending), 0);
}

const WaitingCase kWaitingCases[] = {
    {"PollAfterClose", &PortRoutines::poll, false},         {"ResponseAfterClose", &PortRoutines::response, false},
    {"TransmitAfterClose", &PortRoutines::transmit, false}, {"ReceiveAfterClose", &PortRoutines::receive, false},
    {"PollAfterReopen", &PortRoutines::poll, true},         {"ResponseAfterReopen", &PortRoutines::response, true},
    {"TransmitAfterReopen", &PortRoutines::transmit, true}, {"ReceiveAfterReopen", &PortRoutines::receive, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoutineWaitingAtClose, ::testing::ValuesIn(kWaitingCases), CaseName());

// A host whose DeleteTimer waits for a running routine of its timer (as a
// real-time host may). The poll routine runs on one thread and waits for the
// port lock; a close on another thread gets the lock first. The close does
// not delete the timer while it holds the lock, or the two would wait for
// each other: the routine gets the lock, finds its port gone, and returns.
std::atomic<bool> pollRoutineRunning{false};
std::atomic<bool> deleteGaveUp{false};
hostemu::ServiceBackend waitingBackend;

void DeleteWaitingForTheRoutine(TimerId timer) {
    if (!WaitUntil([] { return !pollRoutineRunning.load(); }, std::chrono::milliseconds(5000))) deleteGaveUp = true;
    hostemu::VirtualClockBackend().deleteTimer(timer);
}

TEST(PortThreads, ACloseDoesNotDeleteTimersUnderTheLock) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    const int16_t index = line.index;
    const PortRoutine poll = RoutinesOf(line.record).poll;
    waitingBackend = hostemu::VirtualClockBackend();
    waitingBackend.deleteTimer = &DeleteWaitingForTheRoutine;
    hostemu::SelectServiceBackend(&waitingBackend);
    pollRoutineRunning = false;
    deleteGaveUp = false;

    std::unique_ptr<BoundedThread> routine, closer;
    bool bothWaited = false;
    host.OnCompletion([&](RequestBlock*) -> int32_t {
        // The close waits first, so that it is the first to get the lock.
        closer = std::make_unique<BoundedThread>([&] {
            RequestBlock close = host.Request(kClose).Port(index).OnComplete(nullptr);
            host.Submit(close);
            EXPECT_EQ(+close.status, 0);
        });
        bool closerWaits = WaitUntil([&] { return closer->Blocked(); });
        routine = std::make_unique<BoundedThread>([&] {
            pollRoutineRunning = true;
            poll(index);
            pollRoutineRunning = false;
        });
        bothWaited = closerWaits && WaitUntil([&] { return routine->Blocked(); });
        return 0;
    });
    RequestBlock refused = host.Request(kRead).Port(index).Unit(-1);
    host.Submit(refused);  // completed inside the lock
    host.OnCompletion(nullptr);
    EXPECT_TRUE(bothWaited);
    EXPECT_TRUE(closer->Join()) << "the close never returned";
    EXPECT_TRUE(routine->Join()) << "the routine never returned";
    hostemu::SelectServiceBackend(nullptr);
    EXPECT_FALSE(deleteGaveUp) << "DeleteTimer was called while the routine waited for the lock";
    EXPECT_EQ(hostemu::LiveTimerCount(), 0);
}

// The host restarts a line from the completion of a timed-out read: it
// closes the port and opens the same record again, which lands in a lower
// slot. The lock that the timer routine holds stays the record's lock (a
// request from another thread to the reopened port waits for it), and it is
// released where it was taken: a later port in the old slot can be entered
// from another thread.
TEST(PortThreads, ALineRestartedFromACompletionKeepsItsLock) {
    DriverHost host;
    OpenedPort first = host.OpenPort("MEM0", 4);
    ASSERT_EQ(+first.index, 0);
    ExchangePort line = OpenWithUnits(host, {"1"}, true, "MEM1");
    ASSERT_EQ(+line.index, 1);
    ASSERT_EQ(host.ClosePort(first.index), 0);

    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    int16_t reopened = -1;
    std::unique_ptr<BoundedThread> poller;
    bool pollerWaited = false;
    RequestBlock poll = host.Request(kReceivePoll).OnComplete(nullptr);
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request != &read) return 0;
        EXPECT_EQ(+request->status, 21);
        EXPECT_EQ(host.ClosePort(line.index), 0);
        PortOptions options;
        options.record = line.record;
        OpenedPort again = host.OpenPort("MEM1", 4, options);
        EXPECT_EQ(+again.status, 0);
        reopened = again.index;
        poll.port = again.index;
        poller = std::make_unique<BoundedThread>([&] { host.Submit(poll); });
        pollerWaited = WaitUntil([&] { return poller->Blocked() || poller->Finished(); }) && !poller->Finished();
        return 0;
    });
    host.Submit(read);
    ASSERT_TRUE(RunUntilCompleted(host, read));
    host.OnCompletion(nullptr);
    EXPECT_EQ(reopened, 0) << "the reopen takes the lowest free slot";
    EXPECT_TRUE(pollerWaited) << "the reopened port was entered while the completion held its lock";
    ASSERT_TRUE(poller != nullptr && poller->Join()) << "the receive poll never returned";

    // A new port takes the old slot 1; another thread's request to it returns.
    OpenedPort later = host.OpenPort("MEM2", 4);
    ASSERT_EQ(+later.status, 0);
    ASSERT_EQ(+later.index, 1);
    RequestBlock refused = host.Request(kRead).Port(later.index).Unit(0).OnComplete(nullptr);
    BoundedThread other([&] { host.Submit(refused); });
    ASSERT_TRUE(other.Join()) << "the port lock of the old slot was left held";
    EXPECT_EQ(+refused.status, 22);
}

// Completion routines on two threads at once submit to each other's ports:
// each thread holds one port's lock while it asks for the other's. Neither
// waits for the other: both finish, and every request is completed once.
TEST(PortThreads, CompletionsSubmittingToEachOthersPortsDoNotDeadlock) {
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM1", 2);
    OpenedPort b = host.OpenPort("MEM2", 2);
    ASSERT_EQ(+a.status, 0);
    ASSERT_EQ(+b.status, 0);
    constexpr int kRoots = 300;
    constexpr int kHops = 3;  // each completion passes one request on, three times
    std::deque<RequestBlock> pool(2 * kRoots * (kHops + 1));
    std::atomic<size_t> used{0};
    std::atomic<int> completed{0};
    auto next = [&](int16_t port, int32_t hop) -> RequestBlock& {
        RequestBlock& request = pool[used++];
        request = host.Request(kRead).Port(port).Unit(-1).Address(hop);
        return request;
    };
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        EXPECT_EQ(+request->status, 22);
        ++completed;
        if (request->address < kHops) {
            int16_t other = request->port == a.index ? b.index : a.index;
            host.Submit(next(other, request->address + 1));
        }
        return 0;
    });
    std::atomic<int> ready{0};
    auto drive = [&](int16_t port) {
        ++ready;
        WaitUntil([&] { return ready.load() == 2; });
        for (int i = 0; i < kRoots; ++i) host.Submit(next(port, 0));
    };
    BoundedThread onA([&] { drive(a.index); });
    BoundedThread onB([&] { drive(b.index); });
    bool finished = onA.Join() && onB.Join();
    host.OnCompletion(nullptr);
    ASSERT_TRUE(finished) << "the two threads waited for each other's port lock";
    EXPECT_EQ(completed.load(), 2 * kRoots * (kHops + 1));
    for (size_t i = 0; i < used; ++i) EXPECT_EQ(host.CompletionCount(pool[i]), 1) << i;
}

struct TakeBackCase {
    const char* name;
    // A cancel resubmits the queued record itself: the host writes its kind
    // while the driver may be completing it, a race on the host's side that
    // a thread checker reports. The run under one leaves cancels out.
    bool cancels;
};

class TakeBack : public ::testing::TestWithParam<TakeBackCase> {};

struct PutOffCase {
    const char* name;
    int8_t kind;  // what another thread does to the put-off read: cancel, flush or unit removal
};

class PutOffRequest : public ::testing::TestWithParam<PutOffCase> {};

// A completion on port A submits a read to port B: it is put off until the
// thread leaves A's lock. Meanwhile another thread cancels it, flushes B or
// removes a unit of B: the read is found and handed back once, and is
// never admitted afterwards.
TEST_P(PutOffRequest, IsFoundByACancelFlushOrRemovalOfItsPort) {
    const PutOffCase& c = GetParam();
    DriverHost host;
    OpenedPort a = host.OpenPort("MEM2", 2);
    ExchangePort b = OpenWithUnits(host, {"1"}, true, "MEM1");
    ASSERT_EQ(+a.status, 0);
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, b, values, 2, 100);
    int32_t admitted = -1;
    int32_t taken = -1;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request->port != a.index) return 0;
        admitted = host.Submit(read);
        EXPECT_EQ(+read.busy, 1) << "put off, still the driver's";
        BoundedThread other([&] {
            if (c.kind == kCancel) {
                read.kind = kCancel;
                taken = host.Submit(read);
            } else {
                RequestBlock takeBack = host.Request(c.kind).Port(b.index).Unit(0).OnComplete(nullptr);
                host.Submit(takeBack);
                taken = takeBack.status;
            }
        });
        EXPECT_TRUE(other.Join()) << "port B's lock is free";
        return 0;
    });
    RequestBlock refused = host.Request(kRead).Port(a.index).Unit(-1);
    host.Submit(refused);
    host.OnCompletion(nullptr);
    EXPECT_EQ(admitted, 0);
    if (c.kind == kCancel) {
        EXPECT_NE(taken & 0xFF, 0) << "the cancel found the read";
        EXPECT_EQ(+read.status, 0);
    } else {
        EXPECT_EQ(taken, 0);
        EXPECT_EQ(+read.hostError, 8194);
    }
    EXPECT_EQ(+read.busy, 0);
    host.AdvanceClock(3000);
    EXPECT_EQ(host.CompletionCount(read), 0) << "handed back and completed";
    EXPECT_EQ(::QueueCount(&b.record->pendingQueue), 0);
    EXPECT_EQ(::QueueCount(&b.record->sentQueue), 0);
}

const PutOffCase kPutOffCases[] = {
    {"Cancel", kCancel},
    {"Flush", kFlush},
    {"UnitRemoval", kRemoveUnit},
};

INSTANTIATE_TEST_SUITE_P(Cases, PutOffRequest, ::testing::ValuesIn(kPutOffCases), CaseName());

// One thread runs the engine (the clock and the controller's answers); the
// host's thread submits reads and takes them back with cancels, flushes and
// unit removals. Each request ends exactly one way, and once handed back it
// is never written again.
TEST_P(TakeBack, AgainstTheEngineEndsEachRequestOnce) {
    const bool cancels = GetParam().cancels;
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    const int16_t index = line.index;
    constexpr uint16_t kCanary = 0xC0DE;
    struct Read {
        RequestBlock request;
        uint16_t values[2];
        bool released;
    };
    constexpr int kRounds = 400;
    std::deque<Read> reads(4 * kRounds);
    std::atomic<bool> hostDone{false};
    BoundedThread engine([&] {
        size_t answered = 0;
        for (int i = 0; i < 200000 && !hostDone; ++i) {
            host.AdvanceClock(5);
            size_t written = host.Written(index).size();
            for (; answered < written; ++answered) host.Delivered(index, Answer("0101OK12345678"));
        }
    });
    size_t submitted = 0;
    auto release = [&](Read& read) {
        read.released = true;
        read.values[0] = kCanary;
        read.values[1] = kCanary;
        read.request.status = 0x7777;
    };
    for (int round = 0; round < kRounds; ++round) {
        size_t first = submitted;
        for (int k = 0; k < 4; ++k, ++submitted) {
            Read& read = reads[submitted];
            read.request = WordRead(host, line, read.values, 2, 100 + 2 * k);
            host.Submit(read.request);
        }
        // Let the engine take some of them.
        for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
        switch (round % 4) {
            case 0: {
                if (!cancels) break;
                Read& victim = reads[first + round % 3];
                victim.request.kind = kCancel;
                int32_t removed = host.Submit(victim.request);
                if ((removed & 0xFF) != 0) {
                    EXPECT_EQ(host.CompletionCount(victim.request), 0) << "cancelled and completed";
                    release(victim);
                }
                break;
            }
            case 1: {
                RequestBlock flush = host.Request(kFlush).Port(index).OnComplete(nullptr);
                host.Submit(flush);
                for (size_t i = first; i < submitted; ++i) {
                    if (host.CompletionCount(reads[i].request) == 0 && !reads[i].released) {
                        EXPECT_EQ(+reads[i].request.hostError, 8194) << "neither completed nor released";
                        EXPECT_EQ(+reads[i].request.busy, 0);
                        release(reads[i]);
                    }
                }
                break;
            }
            case 2: {
                RequestBlock removal = host.Request(kRemoveUnit).Port(index).Unit(0).OnComplete(nullptr);
                host.Submit(removal);
                for (size_t i = first; i < submitted; ++i) {
                    if (host.CompletionCount(reads[i].request) == 0 && !reads[i].released) {
                        EXPECT_EQ(+reads[i].request.hostError, 8194) << "neither completed nor released";
                        release(reads[i]);
                    }
                }
                host.ProbeUnit(index, "1");
                break;
            }
            default: break;
        }
    }
    // Everything still queued goes back to the host.
    RequestBlock flush = host.Request(kFlush).Port(index).OnComplete(nullptr);
    host.Submit(flush);
    for (size_t i = 0; i < submitted; ++i) {
        if (host.CompletionCount(reads[i].request) == 0 && !reads[i].released) release(reads[i]);
    }
    hostDone = true;
    ASSERT_TRUE(engine.Join()) << "the engine thread did not end";
    for (size_t i = 0; i < submitted; ++i) {
        SCOPED_TRACE(i);
        const Read& read = reads[i];
        if (read.released) {
            EXPECT_EQ(host.CompletionCount(read.request), 0) << "released and completed";
            EXPECT_EQ(read.values[0], kCanary) << "written after it was handed back";
            EXPECT_EQ(read.values[1], kCanary) << "written after it was handed back";
            EXPECT_EQ(+read.request.status, 0x7777) << "written after it was handed back";
        } else {
            EXPECT_EQ(host.CompletionCount(read.request), 1);
        }
    }
    EXPECT_EQ(host.HostMisuse(), "");
}

const TakeBackCase kTakeBackCases[] = {
    {"CancelFlushAndRemoval", true},
    {"FlushAndRemoval", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, TakeBack, ::testing::ValuesIn(kTakeBackCases), CaseName());

// A trace hook for a port that is not open completes with 18; its
// onComplete field holds the trace routine, which is not called.
TEST(PortThreads, ARefusedTraceHookCallsNoRoutine) {
    DriverHost host;
    for (int16_t index : {0, 5, 31}) {
        SCOPED_TRACE(index);
        RequestBlock hook = host.Request(15).Port(index).Unit(0).Build();
        hook.onComplete =
            reinterpret_cast<CompletionRoutine>(reinterpret_cast<void (*)()>(DriverHost::TraceRoutineAddress()));
        host.Submit(hook);
        EXPECT_EQ(+hook.status, 18);
        EXPECT_EQ(+hook.busy, 0);
        EXPECT_TRUE(host.Traces().empty()) << "the trace routine was called as a completion routine";
    }
}

}  // namespace
}  // namespace test
}  // namespace kaltry
