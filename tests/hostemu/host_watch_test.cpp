// The host controls that the driver's close and timer tests lean on: a
// StartTimer that fails, a timer fired when the test says, DeleteTimer and
// ChannelSetReceiver watched at their start, and a receiver removal that
// waits for a routine running on another thread but never for one running
// on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hostemu/channels.h"
#include "hostemu/host_faults.h"
#include "hostemu/host_service.h"
#include "hostemu/host_watch.h"
#include "hostemu/memory_channel.h"
#include "hostemu/reset.h"
#include "hostemu/virtual_clock.h"

namespace {

using hostemu::HostOperation;

// Counts the timer routine's calls. It is global because the routine is a plain function and has
// nowhere else to keep state.
std::atomic<int> fired{0};
void KALTRY_CALL Count(int16_t) { ++fired; }

// The emulated host is shared by the whole process, so it is reset on both sides of each test:
// before, to start from nothing, and after, so that no timer, injected failure or watcher reaches
// the next test.
class HostWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        hostemu::ResetHostEmulation();
        fired = 0;
    }
    void TearDown() override { hostemu::ResetHostEmulation(); }

    // Every timer made here has Count as its routine, so fired shows whether one ran.
    TimerId Create() { return static_cast<TimerId>(HostService(hostemu::kCreateTimer, 3, &Count)); }
};

TEST_F(HostWatchTest, AFailedStartTimerArmsNothing) {
    TimerId timer = Create();
    // Fails the next StartTimer and just that one, as the second start below succeeds.
    hostemu::FailNthCall(HostOperation::kStartTimer, 1, false);
    EXPECT_EQ(HostService(hostemu::kStartTimer, static_cast<int32_t>(timer), 100), -1);
    EXPECT_EQ(hostemu::ArmedTimerCount(), 0);
    // Well past the 100 ms asked for, so a timer armed in spite of the failure would have fired.
    hostemu::Advance(500);
    EXPECT_EQ(fired.load(), 0);
    // The next start works; both are logged, the failed one with -1.
    EXPECT_EQ(HostService(hostemu::kStartTimer, static_cast<int32_t>(timer), 100), 0);
    hostemu::Advance(100);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kStartTimer), 2);
    hostemu::ServiceCall call;
    // Entry 0 of the log is the CreateTimer call, so the failed start is entry 1.
    ASSERT_TRUE(hostemu::ServiceCallAt(1, &call));
    EXPECT_EQ(call.result, -1);
}

TEST_F(HostWatchTest, FireTimerNowFiresOnlyALiveArmedTimer) {
    TimerId timer = Create();
    EXPECT_FALSE(hostemu::FireTimerNow(timer)) << "not armed";
    HostService(hostemu::kStartTimer, static_cast<int32_t>(timer), 10000);
    EXPECT_TRUE(hostemu::FireTimerNow(timer));
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(hostemu::ArmedTimerCount(), 0) << "disarmed as it fired";
    // Twice the original period. The early firing used up the start, so the timer does not fire
    // again when its time comes.
    hostemu::Advance(20000);
    EXPECT_EQ(fired.load(), 1);
    HostService(hostemu::kStartTimer, static_cast<int32_t>(timer), 100);
    HostService(hostemu::kDeleteTimer, static_cast<int32_t>(timer));
    EXPECT_FALSE(hostemu::FireTimerNow(timer)) << "deleted";
    EXPECT_EQ(hostemu::TimerMisuseCount(), 0) << "asking is no misuse";
}

void KALTRY_CALL Receiver(int16_t) {}

// The watcher is called before the host does the work, and it looks up the state at that moment. A
// first installation must therefore find no receiver, while a removal and a deletion must still
// find the receiver and the timer in place.
TEST_F(HostWatchTest, TheWatcherSeesEachCallBeforeItActs) {
    hostemu::AddMemoryChannel("MEM1");
    ChannelHandle channel = -1;
    uint16_t settings = 0;
    ASSERT_EQ(ChannelOpen("MEM1", &channel, &settings), 0);
    TimerId timer = Create();
    std::vector<hostemu::WatchedHostCall> seen;
    std::vector<bool> liveWhenSeen;
    // Both vectors are captured by reference, so the watcher must be gone before they are; the
    // reset at the end of the test, or in TearDown after a failure, sees to that. They are filled
    // together, so one index serves for both.
    hostemu::WatchHostCalls([&](const hostemu::WatchedHostCall& call) {
        seen.push_back(call);
        hostemu::TimerState state;
        liveWhenSeen.push_back(call.call == hostemu::WatchedCall::kDeleteTimer
                                   ? hostemu::TimerInfo(call.timer, &state)
                                   : hostemu::MemoryReceiverInstalled(hostemu::FindMemoryChannel("MEM1")));
    });
    hostemu::SetDeleteTimerDelay(std::chrono::microseconds(20));
    EXPECT_EQ(ChannelSetReceiver(channel, &Receiver, 5, 1), 0);
    EXPECT_EQ(ChannelSetReceiver(channel, nullptr, 5, 1), 0);
    HostService(hostemu::kDeleteTimer, static_cast<int32_t>(timer));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].call, hostemu::WatchedCall::kSetReceiver);
    EXPECT_EQ(seen[0].routine, &Receiver);
    EXPECT_EQ(seen[0].portIndex, 5);
    EXPECT_FALSE(liveWhenSeen[0]);
    EXPECT_EQ(seen[1].routine, nullptr);
    EXPECT_TRUE(liveWhenSeen[1]) << "seen before the routine was removed";
    EXPECT_EQ(seen[2].call, hostemu::WatchedCall::kDeleteTimer);
    EXPECT_EQ(seen[2].timer, timer);
    EXPECT_TRUE(liveWhenSeen[2]) << "seen before the timer was deleted";
    EXPECT_EQ(hostemu::LiveTimerCount(), 0);
    hostemu::ResetHostEmulation();
    // The first timer went with the earlier delete, so a new one is needed to make a call that a
    // remaining watcher would have noticed.
    HostService(hostemu::kDeleteTimer, static_cast<int32_t>(Create()));
    EXPECT_EQ(seen.size(), 3u) << "a reset drops the watcher";
}

// The receive routine of the test: blocks while told to, and, when told,
// removes itself from inside.
std::atomic<bool> holdRoutine{false};
std::atomic<bool> routineRunning{false};
std::atomic<bool> removeFromInside{false};
// Global because the routine is handed just a port number. It is not atomic: the test sets it
// before any thread is started.
ChannelHandle watchedChannel = -1;

// routineRunning is set first and cleared last, so while it is true the routine has not yet
// finished. The removal from inside comes before the hold, on the thread that runs the routine.
void KALTRY_CALL BlockingReceiver(int16_t port) {
    routineRunning = true;
    if (removeFromInside) ChannelSetReceiver(watchedChannel, nullptr, port, 1);
    while (holdRoutine) std::this_thread::yield();
    routineRunning = false;
}

TEST_F(HostWatchTest, ARemovalWaitsForARoutineOnAnotherThreadOnly) {
    hostemu::MemoryChannel* memory = hostemu::AddMemoryChannel("MEM1");
    uint16_t settings = 0;
    ASSERT_EQ(ChannelOpen("MEM1", &watchedChannel, &settings), 0);
    hostemu::SetReceiverRemovalWaits(true);
    ASSERT_EQ(ChannelSetReceiver(watchedChannel, &BlockingReceiver, 0, 1), 0);

    // From inside the routine: returns at once.
    removeFromInside = true;
    holdRoutine = false;
    // MemoryNotify calls the routine on this very thread. A removal that waited for it here would
    // be waiting for itself.
    EXPECT_TRUE(hostemu::MemoryNotify(memory));
    EXPECT_FALSE(hostemu::MemoryReceiverInstalled(memory));

    // From another thread while the routine runs: returns once it has.
    removeFromInside = false;
    ASSERT_EQ(ChannelSetReceiver(watchedChannel, &BlockingReceiver, 0, 1), 0);
    // Set before the reader starts, or the routine could finish before the removal is tried.
    holdRoutine = true;
    std::thread reader([&] { hostemu::MemoryNotify(memory); });
    while (!routineRunning) std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        ChannelSetReceiver(watchedChannel, nullptr, 0, 1);
        removed = true;
    });
    // Gives the remover time to come back too early if its call did not wait. A slow start of that
    // thread cannot fail the check, since removed is then still false.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(removed.load()) << "returned while the routine ran";
    // Has to come before the joins: the reader is held in the routine and the remover waits for
    // it, so neither would end.
    holdRoutine = false;
    remover.join();
    reader.join();
    EXPECT_TRUE(removed.load());
    // The removal came back after the routine had ended; the next check adds that it did not
    // simply give up waiting.
    EXPECT_FALSE(routineRunning.load());
    EXPECT_EQ(hostemu::ReceiverRemovalGaveUp(), 0);
}

}  // namespace
