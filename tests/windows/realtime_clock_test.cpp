// The real-time timer backend of the Windows host: routines on the timer
// thread with their port index, one-shot periods, restart, stop and delete.
// Waits are on events with generous bounds; nothing here sleeps.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <vector>

#include "hostemu/realtime_clock.h"

namespace kaltry::windows_test {
namespace {

constexpr DWORD kBound = 5000;

const hostemu::ServiceBackend& Clock() { return hostemu::RealTimeClockBackend(); }

// What the routines saw; reset by each test.
struct Seen {
    HANDLE fired = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> count{0};
    std::atomic<int> lastPort{-1};
    std::atomic<DWORD> thread{0};
    SRWLOCK orderGuard = SRWLOCK_INIT;
    std::vector<int> order;
} *seen = nullptr;

void KALTRY_CALL Record(int16_t port) {
    seen->lastPort = port;
    seen->thread = GetCurrentThreadId();
    AcquireSRWLockExclusive(&seen->orderGuard);
    seen->order.push_back(port);
    ReleaseSRWLockExclusive(&seen->orderGuard);
    ++seen->count;
    SetEvent(seen->fired);
}

class RealTimeClock : public ::testing::Test {
protected:
    void SetUp() override { seen = new Seen; }
    void TearDown() override {
        hostemu::StopRealTimeClock();
        hostemu::SetRunningTimerStart(hostemu::RunningTimerStart::kRestartPeriod);
        EXPECT_EQ(hostemu::RealTimeLiveTimerCount(), 0);
        CloseHandle(seen->fired);
        delete seen;
        seen = nullptr;
    }
    // Waits for the next firing; false after the bound.
    bool NextFiring() { return WaitForSingleObject(seen->fired, kBound) == WAIT_OBJECT_0; }
};

TEST_F(RealTimeClock, FiresOnceOnItsOwnThreadWithThePortIndex) {
    TimerId timer = Clock().createTimer(7, &Record);
    ASSERT_GE(timer, 0);
    uint32_t started = Clock().timeStamp();
    Clock().startTimer(timer, 30);
    ASSERT_TRUE(NextFiring());
    EXPECT_GE(Clock().elapsedSince(started), 30u);
    EXPECT_EQ(seen->lastPort, 7);
    EXPECT_NE(seen->thread, GetCurrentThreadId());
    // One-shot: started again, it fires again once.
    Clock().startTimer(timer, 0);
    ASSERT_TRUE(NextFiring());
    EXPECT_EQ(seen->count, 2);
}

TEST_F(RealTimeClock, FiresInOrderOfDueTime) {
    TimerId late = Clock().createTimer(2, &Record);
    TimerId early = Clock().createTimer(1, &Record);
    // Far enough apart that a test thread held up between the two starts
    // still starts both before the first falls due.
    Clock().startTimer(late, 400);
    Clock().startTimer(early, 10);
    ASSERT_TRUE(NextFiring());
    ASSERT_TRUE(NextFiring());
    EXPECT_EQ(seen->order, (std::vector<int>{1, 2}));
}

// A stopped, a deleted and a restarted timer, all first due after a second.
// The restarted one fires once at its new time, and a marker due well after
// the first second is the only other routine that runs.
TEST_F(RealTimeClock, StopDeleteAndRestart) {
    TimerId stopped = Clock().createTimer(1, &Record);
    TimerId deleted = Clock().createTimer(2, &Record);
    TimerId restarted = Clock().createTimer(3, &Record);
    TimerId marker = Clock().createTimer(4, &Record);
    Clock().startTimer(stopped, 1000);
    Clock().startTimer(deleted, 1000);
    Clock().startTimer(restarted, 1000);
    Clock().stopTimer(stopped);
    Clock().deleteTimer(deleted);
    Clock().startTimer(restarted, 100);  // the period starts again, and the first expiry is dropped
    ASSERT_TRUE(NextFiring());
    EXPECT_EQ(seen->order, (std::vector<int>{3}));
    Clock().startTimer(marker, 1200);
    ASSERT_TRUE(NextFiring());
    EXPECT_EQ(seen->order, (std::vector<int>{3, 4}));
    EXPECT_EQ(hostemu::RealTimeLiveTimerCount(), 3);
    // The deleted id names nothing now.
    Clock().startTimer(deleted, 0);
    Clock().startTimer(marker, 30);
    ASSERT_TRUE(NextFiring());
    EXPECT_EQ(seen->order, (std::vector<int>{3, 4, 4}));
}

// Under the other rule a start leaves a running timer to its first expiry;
// a timer that fired meanwhile (a held-up test thread) starts anew and
// comes after the marker.
TEST_F(RealTimeClock, UnderKeepRunningAStartLeavesARunningTimerAlone) {
    hostemu::SetRunningTimerStart(hostemu::RunningTimerStart::kKeepRunning);
    TimerId kept = Clock().createTimer(1, &Record);
    TimerId marker = Clock().createTimer(2, &Record);
    Clock().startTimer(kept, 300);
    Clock().startTimer(kept, 5000);
    Clock().startTimer(marker, 1000);
    ASSERT_TRUE(NextFiring());
    ASSERT_TRUE(NextFiring());
    EXPECT_EQ(seen->order, (std::vector<int>{1, 2}));
}

// The timer thread sleeps through starts of later deadlines, stops and
// deletions; only a start that brings the earliest deadline closer wakes it.
TEST_F(RealTimeClock, OnlyACloserDeadlineWakesTheTimerThread) {
    TimerId first = Clock().createTimer(1, &Record);
    TimerId later = Clock().createTimer(2, &Record);
    TimerId other = Clock().createTimer(3, &Record);
    Clock().startTimer(first, 60000);
    Clock().startTimer(later, 30000);  // may wake it once
    int wakes = hostemu::RealTimeWakeCount();
    for (int i = 0; i < 100; ++i) {
        Clock().startTimer(later, 40000 + i);
        Clock().startTimer(other, 50000);
        Clock().stopTimer(other);
    }
    Clock().deleteTimer(other);
    Clock().stopTimer(later);
    EXPECT_LE(hostemu::RealTimeWakeCount(), wakes + 1) << "at most the wake of the start at 30 s";
    Clock().startTimer(later, 0);
    ASSERT_TRUE(NextFiring());
    EXPECT_EQ(seen->order, (std::vector<int>{2}));
}

// Misuse is counted and reaches no timer, even one created in the slot.
TEST_F(RealTimeClock, DeletedIdsAreCountedAsMisuse) {
    TimerId deleted = Clock().createTimer(1, &Record);
    Clock().deleteTimer(deleted);
    int misuse = hostemu::RealTimeMisuseCount();
    Clock().startTimer(deleted, 0);
    Clock().stopTimer(deleted);
    Clock().deleteTimer(-1);
    EXPECT_EQ(hostemu::RealTimeMisuseCount(), misuse + 3);
    TimerId marker = Clock().createTimer(2, &Record);
    EXPECT_NE(marker, deleted);
    Clock().startTimer(marker, 20);
    ASSERT_TRUE(NextFiring());
    EXPECT_EQ(seen->order, (std::vector<int>{2}));
}

// A routine that is running when its timer is deleted on another thread
// has finished when the deletion returns.
HANDLE entered = nullptr;
HANDLE release = nullptr;
std::atomic<bool> finished{false};

void KALTRY_CALL Blocking(int16_t) {
    SetEvent(entered);
    WaitForSingleObject(release, kBound);
    finished = true;
}

struct Deletion {
    TimerId timer;
    bool finishedFirst;
};

DWORD WINAPI Delete(LPVOID context) {
    Deletion* deletion = static_cast<Deletion*>(context);
    Clock().deleteTimer(deletion->timer);
    deletion->finishedFirst = finished;
    return 0;
}

TEST_F(RealTimeClock, DeleteWaitsForTheRunningRoutine) {
    entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    finished = false;
    TimerId timer = Clock().createTimer(5, &Blocking);
    Clock().startTimer(timer, 0);
    ASSERT_EQ(WaitForSingleObject(entered, kBound), WAIT_OBJECT_0);
    Deletion deletion{timer, false};
    HANDLE deleter = CreateThread(nullptr, 0, &Delete, &deletion, 0, nullptr);
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(deleter, kBound), WAIT_OBJECT_0);
    EXPECT_TRUE(deletion.finishedFirst);
    CloseHandle(deleter);
    CloseHandle(entered);
    CloseHandle(release);
}

TEST_F(RealTimeClock, RefusesARoutineOfNull) { EXPECT_EQ(Clock().createTimer(0, nullptr), -1); }

}  // namespace
}  // namespace kaltry::windows_test
