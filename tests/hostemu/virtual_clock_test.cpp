// HostService on the virtual clock: timers, time stamps and the call log.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "hostemu/host_service.h"
#include "hostemu/reset.h"
#include "hostemu/virtual_clock.h"

namespace {

using hostemu::kCreateTimer;
using hostemu::kDeleteTimer;
using hostemu::kElapsedSince;
using hostemu::kStartTimer;
using hostemu::kStopTimer;
using hostemu::kTimeStamp;

// One expired timer: the port handed to its routine and the virtual time at that moment. The
// equality operator lets a test compare the whole firings vector at once, so a wrong order, a
// wrong time and an extra firing all fail the same check.
struct Firing {
    int16_t port;
    uint32_t at;
    bool operator==(const Firing& other) const { return port == other.port && at == other.at; }
};

// Filled by Record and shared by the tests, so SetUp has to clear it.
std::vector<Firing> firings;

// Reads the clock from inside the routine. The expected values below therefore also prove that the
// clock stands at each timer's own due time while it fires, not at the end of the whole Advance.
void KALTRY_CALL Record(int16_t port) { firings.push_back(Firing{port, hostemu::Now()}); }

// The service calls as the driver makes them.
TimerId Create(int16_t port, PortRoutine routine = Record) {
    // A refused creation comes back as -1, which the refusal tests below compare against.
    return static_cast<TimerId>(HostService(kCreateTimer, static_cast<int32_t>(port), routine));
}
void Start(TimerId timer, int32_t ms) { HostService(kStartTimer, static_cast<int32_t>(timer), ms); }
void Stop(TimerId timer) { HostService(kStopTimer, static_cast<int32_t>(timer)); }
void Delete(TimerId timer) { HostService(kDeleteTimer, static_cast<int32_t>(timer)); }

class VirtualClockTest : public ::testing::Test {
protected:
    // The clock, timer table, call log and selected backend live outside the fixture object, so
    // without the reset a test would inherit them from the one before. The expected absolute times
    // count from a clock at 0.
    void SetUp() override {
        hostemu::ResetHostEmulation();
        firings.clear();
    }
};

TEST_F(VirtualClockTest, FiresInDueOrderWithEachPortIndex) {
    TimerId late = Create(7);
    TimerId early = Create(3);
    // The two ties are created in the opposite order to their starts. If ties were broken by
    // creation, port 5 would come before port 6.
    TimerId tieFirst = Create(5);
    TimerId tieSecond = Create(6);
    Start(late, 300);
    Start(early, 100);
    Start(tieSecond, 200);  // started first, so it fires first of the two due at 200
    Start(tieFirst, 200);

    // One millisecond short of the first due time; Advance returns how many timers fired.
    EXPECT_EQ(hostemu::Advance(99), 0);
    EXPECT_TRUE(firings.empty());
    // 99 + 201 = 300, so a timer due exactly at the end of the advance still fires.
    EXPECT_EQ(hostemu::Advance(201), 4);
    EXPECT_EQ(firings, (std::vector<Firing>{{3, 100}, {6, 200}, {5, 200}, {7, 300}}));
    EXPECT_EQ(hostemu::Now(), 300u);
    EXPECT_EQ(hostemu::Advance(10000), 0) << "one-shot: nothing fires twice";
}

TEST_F(VirtualClockTest, StartOnARunningTimerRestartsItsPeriod) {
    TimerId timer = Create(1);
    Start(timer, 100);
    hostemu::Advance(60);
    Start(timer, 100);  // due at 160 now, not 100
    // The clock is at 110, past the first due time of 100 but short of 160, so a firing here would
    // mean the old period survived.
    hostemu::Advance(50);
    EXPECT_TRUE(firings.empty());
    hostemu::Advance(50);
    EXPECT_EQ(firings, (std::vector<Firing>{{1, 160}}));

    // Started at 160, this would be due at 660. The next start moves it to 180, and the advance to
    // 1160 would show a leftover firing at 660.
    Start(timer, 500);
    Start(timer, 20);  // a shorter period also replaces the longer one
    hostemu::Advance(1000);
    EXPECT_EQ(firings, (std::vector<Firing>{{1, 160}, {1, 180}}));
}

// The other rule for a running timer: it keeps its first expiry, while a
// timer that is not running (never started, fired or stopped) starts anew.
TEST_F(VirtualClockTest, UnderKeepRunningAStartLeavesARunningTimerAlone) {
    hostemu::SetRunningTimerStart(hostemu::RunningTimerStart::kKeepRunning);
    TimerId timer = Create(1);
    Start(timer, 100);
    hostemu::Advance(60);
    Start(timer, 100);  // still due at 100
    Start(timer, 10);   // not brought forward either
    // 60 + 39 = 99. A start that had taken effect would have fired by now, since 60 + 10 = 70.
    hostemu::Advance(39);
    EXPECT_TRUE(firings.empty());
    hostemu::Advance(1);
    EXPECT_EQ(firings, (std::vector<Firing>{{1, 100}}));
    hostemu::TimerState state{};
    ASSERT_TRUE(hostemu::TimerInfo(timer, &state));
    // Starts that leave the expiry alone are still counted and still overwrite the recorded
    // period, so period does not tell when a running timer is due.
    EXPECT_EQ(state.starts, 3);
    EXPECT_EQ(state.period, 10) << "the latest period asked for";

    // The clock is at 100. This start would be due at 150, the stop cancels it, and the next one
    // is due at 120.
    Start(timer, 50);  // fired: starts again
    Stop(timer);
    Start(timer, 20);  // stopped: starts again
    hostemu::Advance(1000);
    EXPECT_EQ(firings, (std::vector<Firing>{{1, 100}, {1, 120}}));

    hostemu::ResetHostEmulation();
    EXPECT_EQ(hostemu::RunningTimerStartRule(), hostemu::RunningTimerStart::kRestartPeriod)
        << "a reset brings back the default rule";
}

TEST_F(VirtualClockTest, StoppedAndDeletedTimersDoNotFire) {
    TimerId stopped = Create(1);
    TimerId deleted = Create(2);
    TimerId deletedIdle = Create(3);
    Start(stopped, 10);
    Start(deleted, 10);
    Stop(stopped);
    Delete(deleted);
    Delete(deletedIdle);
    // The argument limits the number of firings, not the time. With nothing armed the clock stays
    // at 0, which the 105 at the end relies on.
    EXPECT_EQ(hostemu::RunUntilIdle(100), 0);
    EXPECT_TRUE(firings.empty());

    Start(deleted, 10);  // a deleted id is dead for good, even once its slot is reused
    // The stopped timer still holds a slot, so these creations use up all the others, including
    // those of the two deleted timers.
    for (int i = 0; i < hostemu::kTimerLimit; ++i) Create(9);
    // If an old id could reach the timer now in its slot, port 9 would turn up in firings.
    Start(deleted, 10);
    hostemu::Advance(100);
    EXPECT_TRUE(firings.empty());
    // One for each start on the deleted id. The last creation in the loop finds the table full,
    // and that refusal is not counted as misuse.
    EXPECT_EQ(hostemu::TimerMisuseCount(), 2);

    Start(stopped, 5);  // a stopped timer can be started again
    hostemu::Advance(5);
    EXPECT_EQ(firings, (std::vector<Firing>{{1, 105}}));
}

TEST_F(VirtualClockTest, RefusesTheNthCreation) {
    // nth counts creations from 1 after the call to RefuseTimerCreation, and count is how many in
    // a row are refused: {2, 3} refuses creations 2, 3 and 4. With nth 0 none is refused.
    struct Case {
        int nth;
        int count;
        std::vector<bool> refused;  // for six creations
    };
    const Case cases[] = {
        {1, 1, {true, false, false, false, false, false}},
        {3, 1, {false, false, true, false, false, false}},
        {2, 3, {false, true, true, true, false, false}},
        {0, 1, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "nth " << c.nth << " count " << c.count);
        hostemu::ResetHostEmulation();
        hostemu::RefuseTimerCreation(c.nth, c.count);
        for (size_t i = 0; i < c.refused.size(); ++i) {
            TimerId timer = Create(static_cast<int16_t>(i));
            EXPECT_EQ(timer == -1, c.refused[i]) << "creation " << i + 1;
        }
    }
}

TEST_F(VirtualClockTest, TableFullRefusesCreation) {
    std::vector<TimerId> timers;
    for (int i = 0; i < hostemu::kTimerLimit; ++i) timers.push_back(Create(0));
    for (TimerId timer : timers) ASSERT_NE(timer, -1);
    EXPECT_EQ(Create(0), -1);
    // Deleting one timer frees exactly one slot. The refused creation before it took none, so the
    // live count ends at the limit again.
    Delete(timers[5]);
    EXPECT_NE(Create(0), -1);
    EXPECT_EQ(hostemu::LiveTimerCount(), hostemu::kTimerLimit);
}

// Timer routines may re-arm themselves, start other timers and delete
// timers while they run.
TimerId selfTimer = -1;
TimerId otherTimer = -1;
TimerId victimTimer = -1;
// The emulation reset does not touch this counter, so the test sets it to 0 itself.
int selfRuns = 0;

// Runs at 100, 200 and 300, then stops re-arming. The first run starts otherTimer, due at 150, and
// deletes victimTimer before its turn at 120. The ids are globals because a routine receives only
// its port.
void KALTRY_CALL Rearming(int16_t port) {
    Record(port);
    if (++selfRuns < 3) Start(selfTimer, 100);
    if (selfRuns == 1) {
        Start(otherTimer, 50);
        Delete(victimTimer);
    }
}

TEST_F(VirtualClockTest, RoutinesMayUseTheTimersWhileFiring) {
    selfRuns = 0;
    selfTimer = Create(1, Rearming);
    otherTimer = Create(2);
    victimTimer = Create(3);
    Start(selfTimer, 100);
    Start(victimTimer, 120);
    // One Advance also fires timers that were armed while it was running, as long as they fall due
    // within its span.
    EXPECT_EQ(hostemu::Advance(1000), 4);
    EXPECT_EQ(firings, (std::vector<Firing>{{1, 100}, {2, 150}, {1, 200}, {1, 300}}));
}

// A routine that keeps re-arming itself with period 0 cannot hang
// RunUntilIdle.
TimerId spinner = -1;
void KALTRY_CALL Spinning(int16_t) { Start(spinner, 0); }

TEST_F(VirtualClockTest, RunUntilIdleStopsAtItsLimit) {
    spinner = Create(0, Spinning);
    Start(spinner, 0);
    // Each firing arms the timer again for the same instant, so only the limit ends the run and
    // the clock never moves.
    EXPECT_EQ(hostemu::RunUntilIdle(25), 25);
    EXPECT_EQ(hostemu::Now(), 0u);
    // Hitting the limit leaves the timer armed; without this stop the next run would fire 25 more
    // times.
    Stop(spinner);
    EXPECT_EQ(hostemu::RunUntilIdle(25), 0);
}

TEST_F(VirtualClockTest, FireNextJumpsToTheNextDueTimer) {
    TimerId a = Create(1);
    TimerId b = Create(2);
    Start(a, 40);
    Start(b, 15);
    uint32_t due = 0;
    ASSERT_TRUE(hostemu::NextDue(&due));
    EXPECT_EQ(due, 15u);
    EXPECT_TRUE(hostemu::FireNext());
    EXPECT_EQ(hostemu::Now(), 15u);
    EXPECT_TRUE(hostemu::FireNext());
    // Nothing is armed any more, so there is no due time to jump to.
    EXPECT_FALSE(hostemu::FireNext());
    EXPECT_EQ(firings, (std::vector<Firing>{{2, 15}, {1, 40}}));
    EXPECT_EQ(hostemu::FireDue(), 0);
}

TEST_F(VirtualClockTest, TimeStampsFollowTheClock) {
    EXPECT_EQ(HostService(kTimeStamp), 0);
    hostemu::Advance(250);
    uint32_t stamp = static_cast<uint32_t>(HostService(kTimeStamp));
    EXPECT_EQ(stamp, 250u);
    hostemu::Advance(40);
    // The clock is at 290, and 290 - 250 = 40.
    EXPECT_EQ(HostService(kElapsedSince, 0, stamp), 40);
    // A service number that HostService does not know returns -1.
    EXPECT_EQ(HostService(99), -1);
}

TEST_F(VirtualClockTest, LogsEveryServiceCall) {
    TimerId timer = Create(4);
    Start(timer, 100);
    Stop(timer);
    HostService(kTimeStamp);
    HostService(kElapsedSince, 0, 0u);
    Delete(timer);

    ASSERT_EQ(hostemu::ServiceCallCount(), 6);
    std::vector<std::string> text;
    for (int i = 0; i < hostemu::ServiceCallCount(); ++i) {
        hostemu::ServiceCall call{};
        ASSERT_TRUE(hostemu::ServiceCallAt(i, &call));
        text.push_back(hostemu::FormatServiceCall(call));
    }
    std::string id = std::to_string(timer);
    // The routine's address differs between builds and runs, so only the text before its digits is
    // compared. The next check takes the tail, one character longer than the id, to match "=" and
    // the id.
    EXPECT_EQ(text[0].rfind("CreateTimer(4,0x", 0), 0u) << text[0];
    EXPECT_EQ(text[0].substr(text[0].size() - id.size() - 1), "=" + id);
    EXPECT_EQ(text[1], "StartTimer(" + id + ",100)");
    EXPECT_EQ(text[2], "StopTimer(" + id + ")");
    EXPECT_EQ(text[3], "TimeStamp()=0");
    EXPECT_EQ(text[4], "ElapsedSince(0,0)=0");
    EXPECT_EQ(text[5], "DeleteTimer(" + id + ")");
    EXPECT_EQ(hostemu::CountServiceCalls(kStartTimer, timer, 100), 1);
    EXPECT_EQ(hostemu::CountServiceCalls(kStartTimer, timer, 99), 0);
    // The call matches although its routine argument is not given here.
    EXPECT_EQ(hostemu::CountServiceCalls(kCreateTimer, 4), 1);
}

// A backend record replaces the virtual clock.
int fakeStarts = 0;
// The results are values the virtual clock would not return in this test, so a call that bypassed
// the selected record would show. Elapsed time is 7 plus the stamp, which proves that the stamp is
// passed through.
const hostemu::ServiceBackend fakeBackend = {
    "fake",
    [](int16_t, PortRoutine) -> TimerId { return 42; },
    [](TimerId, int32_t) { ++fakeStarts; },
    [](TimerId) {},
    [](TimerId) {},
    []() -> uint32_t { return 1000; },
    [](uint32_t stamp) -> uint32_t { return 7 + stamp; },
};

TEST_F(VirtualClockTest, BackendIsSelectable) {
    fakeStarts = 0;
    hostemu::SelectServiceBackend(&fakeBackend);
    EXPECT_EQ(Create(0), 42);
    Start(42, 10);
    EXPECT_EQ(fakeStarts, 1);
    EXPECT_EQ(HostService(kTimeStamp), 1000);
    EXPECT_EQ(HostService(kElapsedSince, 0, 3u), 10);
    // The reset also drops the selected backend, so a test that swaps it cannot affect the next
    // one.
    hostemu::ResetHostEmulation();
    EXPECT_EQ(hostemu::SelectedServiceBackend(), &hostemu::VirtualClockBackend());
    EXPECT_EQ(HostService(kTimeStamp), 0);
}

// Threads that create and start timers while the test thread moves the
// clock: every timer started once fires exactly once, with its own port.
constexpr int kStarterThreads = 3;
constexpr int kTimersPerThread = 20;
// Indexed by port, 0 to 59, one counter per timer.
std::atomic<int> firedPerPort[kStarterThreads * kTimersPerThread];
void KALTRY_CALL CountFiring(int16_t port) { firedPerPort[port].fetch_add(1); }

TEST(VirtualClockConcurrency, TimersStartedFromOtherThreadsFireOnce) {
    // A plain TEST has no SetUp from the fixture, so the reset is done here.
    hostemu::ResetHostEmulation();
    for (auto& fired : firedPerPort) fired = 0;
    std::atomic<int> finished{0};
    std::vector<std::thread> starters;
    for (int t = 0; t < kStarterThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads may still be
        // running. finished is captured by reference and outlives the threads, which are joined
        // below.
        starters.emplace_back([&, t] {
            for (int i = 0; i < kTimersPerThread; ++i) {
                int16_t port = static_cast<int16_t>(t * kTimersPerThread + i);
                TimerId timer = Create(port, CountFiring);
                // Periods run from 1 to 7 ms, so some timers can expire while others are still
                // being created.
                Start(timer, 1 + i % 7);
            }
            finished.fetch_add(1);
        });
    }
    while (finished.load() < kStarterThreads) {
        hostemu::Advance(1);
        std::this_thread::yield();
    }
    for (std::thread& starter : starters) starter.join();
    // All starts are done by now and no period exceeds 7 ms, so this fires whatever the loop above
    // left armed.
    hostemu::Advance(100);
    for (int port = 0; port < kStarterThreads * kTimersPerThread; ++port) {
        EXPECT_EQ(firedPerPort[port].load(), 1) << "port " << port;
    }
    EXPECT_EQ(hostemu::ArmedTimerCount(), 0);
}

}  // namespace
