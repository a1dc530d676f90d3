// The real-time timer backend. Each test waits for firings on a condition
// variable with a generous bound; the order of firings shows the
// semantics, so nothing depends on how fast the machine is.
#include "hostemu/posix/realtime_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace hostemu {
namespace {

constexpr int kBoundMs = 10000;

std::mutex firedMutex;
std::condition_variable firedChanged;
std::vector<int16_t> firedPorts;
std::vector<uint32_t> firedAt;

void KALTRY_CALL Record(int16_t port) {
    std::lock_guard<std::mutex> hold(firedMutex);
    firedPorts.push_back(port);
    firedAt.push_back(RealTimeNow());
    firedChanged.notify_all();
}

bool WaitForFirings(size_t count) {
    std::unique_lock<std::mutex> hold(firedMutex);
    return firedChanged.wait_for(hold, std::chrono::milliseconds(kBoundMs), [&] { return firedPorts.size() >= count; });
}

std::vector<int16_t> Fired() {
    std::lock_guard<std::mutex> hold(firedMutex);
    return firedPorts;
}

class RealTimeClock : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> hold(firedMutex);
        firedPorts.clear();
        firedAt.clear();
    }
    void TearDown() override {
        StopRealTimeClock();
        SetRunningTimerStart(RunningTimerStart::kRestartPeriod);
    }
    const ServiceBackend& clock = RealTimeClockBackend();
};

TEST_F(RealTimeClock, TimersFireOnceEachWithTheirPortIndexInDueOrder) {
    TimerId late = clock.createTimer(7, &Record);
    TimerId early = clock.createTimer(3, &Record);
    TimerId now = clock.createTimer(-2, &Record);
    ASSERT_GE(late, 0);
    ASSERT_GE(early, 0);
    ASSERT_GE(now, 0);
    uint32_t started = RealTimeNow();
    clock.startTimer(late, 60);
    clock.startTimer(early, 20);
    clock.startTimer(now, 0);
    ASSERT_TRUE(WaitForFirings(3));
    EXPECT_EQ(Fired(), (std::vector<int16_t>{-2, 3, 7}));
    {
        std::lock_guard<std::mutex> hold(firedMutex);
        EXPECT_GE(firedAt[2] - started, 60u);  // never early
    }
    // One-shot: started again, each fires once more.
    clock.startTimer(early, 0);
    ASSERT_TRUE(WaitForFirings(4));
    EXPECT_EQ(Fired().back(), 3);
    EXPECT_EQ(RealTimeLiveTimerCount(), 3);
}

TEST_F(RealTimeClock, StartingARunningTimerRestartsItsPeriod) {
    TimerId restarted = clock.createTimer(1, &Record);
    TimerId marker = clock.createTimer(2, &Record);
    clock.startTimer(restarted, 20);
    clock.startTimer(marker, 200);
    // The restart pushes the first timer behind the marker.
    clock.startTimer(restarted, 5000);
    clock.startTimer(marker, 40);
    ASSERT_TRUE(WaitForFirings(1));
    EXPECT_EQ(Fired(), std::vector<int16_t>{2});
    // And brought forward again it fires next, once.
    clock.startTimer(restarted, 0);
    ASSERT_TRUE(WaitForFirings(2));
    EXPECT_EQ(Fired(), (std::vector<int16_t>{2, 1}));
}

// Under the other rule a start leaves a running timer to its first expiry.
// The periods leave room for a test thread held up between two starts: a
// timer that fired meanwhile is started anew and comes after the marker.
TEST_F(RealTimeClock, UnderKeepRunningAStartLeavesARunningTimerAlone) {
    SetRunningTimerStart(RunningTimerStart::kKeepRunning);
    TimerId kept = clock.createTimer(1, &Record);
    TimerId marker = clock.createTimer(2, &Record);
    clock.startTimer(kept, 300);
    clock.startTimer(kept, 5000);  // still due after 300 ms
    clock.startTimer(marker, 1000);
    ASSERT_TRUE(WaitForFirings(2));
    EXPECT_EQ(Fired(), (std::vector<int16_t>{1, 2}));
    // Not running any more, it starts again.
    clock.startTimer(kept, 0);
    ASSERT_TRUE(WaitForFirings(3));
    EXPECT_EQ(Fired().back(), 1);
}

// The timer thread sleeps through starts of later deadlines, stops and
// deletions; only a start that brings the earliest deadline closer wakes it.
TEST_F(RealTimeClock, OnlyACloserDeadlineWakesTheTimerThread) {
    TimerId first = clock.createTimer(1, &Record);
    TimerId later = clock.createTimer(2, &Record);
    TimerId other = clock.createTimer(3, &Record);
    clock.startTimer(first, 60000);
    // The thread goes to sleep towards that deadline once it has seen it:
    // a start of an earlier one wakes it (once) and it sleeps again.
    clock.startTimer(later, 30000);
    int wakes = RealTimeWakeCount();
    for (int i = 0; i < 100; ++i) {
        clock.startTimer(later, 40000 + i);  // later than the earliest: no wake
        clock.startTimer(other, 50000);
        clock.stopTimer(other);
    }
    clock.deleteTimer(other);
    clock.stopTimer(later);  // the earliest stopped: the thread finds out at its deadline
    EXPECT_LE(RealTimeWakeCount(), wakes + 1) << "at most the wake of the start at 30 s";
    clock.startTimer(later, 0);
    ASSERT_TRUE(WaitForFirings(1));
    EXPECT_EQ(Fired(), std::vector<int16_t>{2});
}

// A timer started for 0 or a few ms fires although the timer thread sleeps
// towards a far deadline: started from another thread (as the receive
// routine starts the transmit timer for the gap after an answer), and from
// a routine on the timer thread itself (a last time-out's completion). The
// bound is far below the deadline the thread sleeps towards.
TimerId chained = -1;
std::atomic<const ServiceBackend*> chainClock{nullptr};

void KALTRY_CALL StartChained(int16_t port) {
    Record(port);
    chainClock.load()->startTimer(chained, 0);
}

TEST_F(RealTimeClock, TimersForZeroOrAFewMsFireWithoutWaitingForAFarDeadline) {
    TimerId far = clock.createTimer(1, &Record);
    TimerId fromThread = clock.createTimer(2, &Record);
    TimerId routine = clock.createTimer(3, &StartChained);
    chained = clock.createTimer(4, &Record);
    chainClock = &clock;
    clock.startTimer(far, 600000);
    std::thread receiver([&] { clock.startTimer(fromThread, 3); });
    receiver.join();
    ASSERT_TRUE(WaitForFirings(1));
    clock.startTimer(routine, 0);
    ASSERT_TRUE(WaitForFirings(3));
    EXPECT_EQ(Fired(), (std::vector<int16_t>{2, 3, 4}));
    clock.deleteTimer(far);
}

TEST_F(RealTimeClock, StoppedAndDeletedTimersDoNotFire) {
    TimerId stopped = clock.createTimer(1, &Record);
    TimerId deleted = clock.createTimer(2, &Record);
    TimerId marker = clock.createTimer(3, &Record);
    clock.startTimer(stopped, 10);
    clock.startTimer(deleted, 10);
    clock.stopTimer(stopped);
    clock.deleteTimer(deleted);
    clock.startTimer(marker, 50);
    ASSERT_TRUE(WaitForFirings(1));
    EXPECT_EQ(Fired(), std::vector<int16_t>{3});
    // The deleted id reaches nothing, not even a timer created in its slot.
    int misuse = RealTimeMisuseCount();
    clock.startTimer(deleted, 0);
    EXPECT_EQ(RealTimeMisuseCount(), misuse + 1);
    TimerId fresh = clock.createTimer(4, &Record);
    EXPECT_NE(fresh, deleted);
    clock.startTimer(stopped, 0);
    ASSERT_TRUE(WaitForFirings(2));
    EXPECT_EQ(Fired(), (std::vector<int16_t>{3, 1}));
}

std::atomic<bool> routineEntered{false};
std::atomic<bool> routineMayReturn{false};
std::atomic<bool> deleteReturnedEarly{false};
std::atomic<bool> deleteReturned{false};

void KALTRY_CALL Blocking(int16_t) {
    routineEntered = true;
    // Held until the deletion has begun (the timer is no longer live).
    for (int i = 0; i < 100000000 && RealTimeLiveTimerCount() != 0; ++i) std::this_thread::yield();
    deleteReturnedEarly = deleteReturned.load();
    routineMayReturn = true;
}

TEST_F(RealTimeClock, DeleteWaitsForItsRunningRoutine) {
    TimerId timer = clock.createTimer(0, &Blocking);
    clock.startTimer(timer, 0);
    for (int i = 0; i < 100000000 && !routineEntered; ++i) std::this_thread::yield();
    ASSERT_TRUE(routineEntered);
    std::thread deleter([&] {
        clock.deleteTimer(timer);
        deleteReturned = true;
    });
    deleter.join();
    EXPECT_TRUE(routineMayReturn);
    EXPECT_FALSE(deleteReturnedEarly);
}

std::atomic<bool> released{false};
std::atomic<bool> ranWhileHeld{false};

void KALTRY_CALL CheckHeld(int16_t port) {
    if (!released) ranWhileHeld = true;
    Record(port);
}

TEST_F(RealTimeClock, NoRoutineRunsWhileTimersAreHeld) {
    TimerId first = clock.createTimer(1, &CheckHeld);
    TimerId second = clock.createTimer(2, &CheckHeld);
    {
        TimerHold hold;
        clock.startTimer(second, 0);
        clock.startTimer(first, 0);
        std::this_thread::yield();
        released = true;
    }
    ASSERT_TRUE(WaitForFirings(2));
    EXPECT_FALSE(ranWhileHeld);
    EXPECT_EQ(Fired(), (std::vector<int16_t>{2, 1}));  // due together: in start order
}

}  // namespace
}  // namespace hostemu
