// Helpers for the tests of requests made from completion routines, closes
// and reopens, and the exchange's recovery from host failures: bounded
// waits that end the run when the driver deadlocks, a mark for the
// completions the driver runs under a port lock, host memory for opens from
// any thread, and the simulator's core answering a port on the virtual
// clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/port_support.h"
#include "driver/thread_support.h"
#include "hostemu/host_service.h"
#include "hostemu/virtual_clock.h"
#include "sim/line.h"
#include "support/driver_host.h"

namespace kaltry {
namespace test {
namespace faults {

constexpr std::chrono::milliseconds kBound{5000};
constexpr std::chrono::milliseconds kShortBound{1000};

// Waits for the thread; when it does not end within the bound it is stuck
// in the driver (two threads waiting for each other's port lock, say), and
// the run cannot go on with its locks held: the failure is reported and the
// process ends at once.
inline void JoinOrExit(BoundedThread& thread, const char* what, std::chrono::milliseconds bound = kBound) {
    if (thread.Join(bound)) return;
    ADD_FAILURE() << what << ": did not return within " << bound.count() << " ms (deadlock)";
    std::fprintf(stderr, "[  FAILED  ] %s: did not return within %ld ms (deadlock); ending the run\n", what,
                 static_cast<long>(bound.count()));
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
}

// Runs body on a thread of its own and waits for it as JoinOrExit does.
inline void RunOrExit(const char* what, std::function<void()> body, std::chrono::milliseconds bound = kBound) {
    BoundedThread thread(std::move(body));
    JoinOrExit(thread, what, bound);
}

// A one-way signal between threads, waited for with a bound.
class Signal {
public:
    void Set() { set_ = true; }
    bool IsSet() const { return set_.load(); }
    bool Wait(std::chrono::milliseconds bound = kBound) const {
        return WaitUntil([this] { return set_.load(); }, bound);
    }

private:
    std::atomic<bool> set_{false};
};

// Submits holder on a thread of its own, whose completion holds its port's
// lock (it sets holding and waits to be let go); once it holds it, submits
// onA on this thread, and then waits for both, every wait bounded. A
// completion of onA's port meets the other port's lock taken.
inline void SubmitWhileAnotherHolds(DriverHost& host, RequestBlock& holder, const Signal& holding, RequestBlock& onA) {
    BoundedThread onB([&] { host.Submit(holder); });
    ASSERT_TRUE(holding.Wait());
    RunOrExit("the completion on port A", [&] { host.Submit(onA); });
    JoinOrExit(onB, "the completion on port B");
}

// Threads that meet: each Arrive waits (with a bound) until `parties` have
// arrived; false when the others did not come in time.
class Meeting {
public:
    explicit Meeting(int parties) : parties_(parties) {}
    bool Arrive(std::chrono::milliseconds bound = kBound) {
        ++arrived_;
        return WaitUntil([this] { return arrived_.load() >= parties_; }, bound);
    }

private:
    int parties_;
    std::atomic<int> arrived_{0};
};

// The completions that the driver runs with their port's lock held (those
// of requests finished by the exchange or refused at admission) are marked
// by the test's hook while they run, on their thread: a host call made
// meanwhile is made by a thread that holds a port lock.
inline int& LockedCompletionDepth() {
    static thread_local int depth = 0;
    return depth;
}
struct InLockedCompletion {
    InLockedCompletion() { ++LockedCompletionDepth(); }
    ~InLockedCompletion() { --LockedCompletionDepth(); }
};
inline bool InsideLockedCompletion() { return LockedCompletionDepth() > 0; }

// Host memory for a port opened straight through Driver, so that any thread
// can open it (the fixture's OpenPort is for the test's own thread).
struct RawPort {
    // The record is the fixture's, with a port lock of its own.
    RawPort(DriverHost& host, const std::string& name, int16_t unitCount = 2)
        : record(*host.NewRecord()),
          units(static_cast<size_t>(unitCount)),
          block(offsetof(PortOpenBlock, portName) + name.size() + 1, '\0') {
        std::memset(units.data(), 0, units.size() * sizeof(UnitEntry));
        PortOpenBlock* open = Block();
        open->unitCount = unitCount;
        open->portRecord = &record;
        open->unitTable = units.data();
        std::memcpy(open->portName, name.c_str(), name.size() + 1);
    }
    PortOpenBlock* Block() { return reinterpret_cast<PortOpenBlock*>(block.data()); }
    // Kind 1 on the calling thread; the request as it came back.
    RequestBlock Open(DriverHost& host) {
        RequestBlock open = host.Request(ports::kOpen).Data(Block()).OnComplete(nullptr);
        host.Submit(open);
        return open;
    }

    PortRecord& record;
    std::vector<UnitEntry> units;
    std::vector<char> block;
};

// What the patterned station 1 of the simulator holds: word n = n + 0x100.
inline uint16_t PatternWord(int address) { return static_cast<uint16_t>(address + 0x100); }

// The simulator's core with station 1 on one port's memory channel: every
// frame the driver writes is fed to it, and its answer delivered at once.
// Pumped from the test's thread only.
class SimLine {
public:
    SimLine(DriverHost& host, int16_t port) : host_(host), port_(port), line_(new sim::Line()) {
        sim::LineConfig config;
        config.stations = {1};
        config.baud = 0;
        config.turnaround = 0;
        config.pattern = true;
        sim::InitLine(*line_, config, 0);
        seen_ = host_.Written(port_).size();
    }
    // Feeds what was written since the last pump and delivers the answers.
    void Pump() {
        std::vector<std::string> written = host_.Written(port_);
        sim::Micros now = static_cast<sim::Micros>(host_.Now()) * 1000;
        for (; seen_ < written.size(); ++seen_) {
            sim::Feed(*line_, written[seen_].data(), static_cast<int>(written[seen_].size()), now);
        }
        char answer[4096];
        int length = sim::Poll(*line_, now, answer, sizeof answer);
        if (length > 0) host_.Delivered(port_, std::string(answer, static_cast<size_t>(length)));
    }
    int16_t port() const { return port_; }

private:
    DriverHost& host_;
    int16_t port_;
    std::unique_ptr<sim::Line> line_;
    size_t seen_ = 0;
};

// Moves the virtual clock in steps of 10 ms, the lines answering, until
// done() holds or limitMs have passed; returns whether it held.
inline bool RunLinesUntil(DriverHost& host, std::vector<SimLine*> lines, const std::function<bool()>& done,
                          uint32_t limitMs = 60000) {
    for (uint32_t waited = 0; !done(); waited += 10) {
        if (waited >= limitMs) return false;
        for (SimLine* line : lines) line->Pump();
        host.AdvanceClock(10);
        for (SimLine* line : lines) line->Pump();
    }
    return true;
}

// Runs action inside the completion of a read on `port` that admission
// refuses (no such unit): the driver runs it with that port's lock held.
// Returns whether it ran.
inline bool InsideCompletionOf(DriverHost& host, int16_t port, const std::function<void()>& action) {
    RequestBlock refused = host.Request(ports::kRead).Port(port).Unit(-1);
    bool ran = false;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request != &refused) return 0;
        InLockedCompletion mark;
        action();
        ran = true;
        return 0;
    });
    host.Submit(refused);
    host.OnCompletion(nullptr);
    EXPECT_EQ(+refused.status, 22);
    return ran;
}

// Registers station 1 on the port, reads two words and answers them with
// the simulator: the port works.
inline void ExpectPortWorks(DriverHost& host, int16_t port) {
    SimLine line(host, port);
    RequestBlock& probe = host.ProbeUnit(port, "1");
    ASSERT_TRUE(RunLinesUntil(host, {&line}, [&] { return host.CompletionCount(probe) == 1; }));
    EXPECT_EQ(+probe.status, 0);
    uint16_t values[2] = {0xDEAD, 0xDEAD};
    RequestBlock read =
        host.Request(ports::kRead).Port(port).Unit(probe.unit).Data(values).DataType(1).Count(2).Address(200);
    host.Submit(read);
    ASSERT_TRUE(RunLinesUntil(host, {&line}, [&] { return host.CompletionCount(read) == 1; }));
    EXPECT_EQ(+read.status, 0);
    EXPECT_EQ(values[0], PatternWord(200));
    EXPECT_EQ(values[1], PatternWord(201));
}

}  // namespace faults
}  // namespace test
}  // namespace kaltry
