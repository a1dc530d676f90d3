// The port lock layer on its own: what a thread knows of the port locks it
// holds, and that every thread entering a record's lock gets the same lock
// while records compete for the same cells.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/lock.h"

namespace kaltry {
namespace test {
namespace {

int locksLeft = 0;
void CountLocksLeft() { ++locksLeft; }

TEST(LockCells, AThreadKnowsTheLocksItHoldsAndHowDeeply) {
    static PortRecord a{};
    static PortRecord b{};
    PortLockInit(&a, 0);
    PortLockInit(&b, 1);
    SetAllPortLocksLeftHook(&CountLocksLeft);
    locksLeft = 0;

    EXPECT_EQ(PortLockDepth(&a), 0);
    EXPECT_FALSE(HoldsOtherPortLock(&a));
    PortLockHold outer = PortLockEnter(&a, 0);
    EXPECT_EQ(PortLockDepth(&a), 1);
    EXPECT_FALSE(HoldsOtherPortLock(&a));
    EXPECT_TRUE(HoldsOtherPortLock(&b));
    // Entered again, from a slot it is not bound to: the same lock, deeper.
    PortLockHold inner = PortLockEnter(&a, 5);
    EXPECT_EQ(inner.cell, outer.cell);
    EXPECT_EQ(PortLockDepth(&a), 2);
    PortLockHold other = PortLockEnter(&b);
    EXPECT_NE(other.cell, outer.cell);
    EXPECT_TRUE(HoldsOtherPortLock(&a));
    EXPECT_TRUE(HoldsOtherPortLock(&b));
    EXPECT_EQ(PortLockDepth(&b), 1);
    PortLockLeave(other);
    EXPECT_FALSE(HoldsOtherPortLock(&a));
    EXPECT_EQ(PortLockDepth(&b), 0);
    PortLockLeave(inner);
    EXPECT_EQ(PortLockDepth(&a), 1);
    // Work put off while a lock is held runs once the last one is left.
    NoteWorkAfterLocks();
    EXPECT_EQ(locksLeft, 0);
    PortLockLeave(outer);
    EXPECT_EQ(PortLockDepth(&a), 0);
    EXPECT_EQ(locksLeft, 1);
    // Nothing put off: leaving the last lock runs nothing.
    PortLockLeave(PortLockEnter(&a, 0));
    EXPECT_EQ(locksLeft, 1);
    // Noted inside a nested level: not before the last lock is left.
    PortLockHold again = PortLockEnter(&a, 0);
    PortLockHold deeper = PortLockEnter(&a, 0);
    NoteWorkAfterLocks();
    PortLockLeave(deeper);
    EXPECT_EQ(locksLeft, 1);
    PortLockLeave(again);
    EXPECT_EQ(locksLeft, 2);
    PortLockUnpin(&a);
    PortLockUnpin(&b);

    SetAllPortLocksLeftHook(nullptr);
}

// Work put off inside a lock taken the usual way (an open port's record, by
// its slot) runs once, when that lock is left, and not again at the next
// leave; work that the hook itself puts off inside a lock runs when that
// lock is left.
int hookRuns = 0;
PortRecord* hookEnters = nullptr;
void HookThatPutsOffOnce() {
    if (hookRuns++ != 0 || hookEnters == nullptr) return;
    PortLockHold hold = PortLockEnter(hookEnters, 0);
    NoteWorkAfterLocks();
    PortLockLeave(hold);
}

TEST(LockCells, WorkPutOffInTheUsualLockRunsOnceWhenItIsLeft) {
    static PortRecord a{};
    PortLockInit(&a, 0);
    SetAllPortLocksLeftHook(&HookThatPutsOffOnce);
    struct Case {
        const char* name;
        PortRecord* hookEnters;
        int runs;
    };
    const Case cases[] = {
        {"the hook puts nothing off", nullptr, 1},
        {"the hook puts off work of its own", &a, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hookRuns = 0;
        hookEnters = c.hookEnters;
        PortLockHold hold = PortLockEnter(&a, 0);
        NoteWorkAfterLocks();
        EXPECT_EQ(hookRuns, 0) << "not while the lock is held";
        PortLockLeave(hold);
        EXPECT_EQ(hookRuns, c.runs);
        EXPECT_EQ(PortLockDepth(&a), 0);
        EXPECT_FALSE(HoldsOtherPortLock(nullptr));
        PortLockLeave(PortLockEnter(&a, 0));
        EXPECT_EQ(hookRuns, c.runs) << "the note is used up";
    }
    hookEnters = nullptr;
    SetAllPortLocksLeftHook(nullptr);
    PortLockUnpin(&a);
}

// Four threads enter more records than there are cells, each time naming a
// slot at random among a few, so that the records take each other's cells
// over and again; a few are pinned as open ports are. No two threads may
// ever be inside the same record's lock at once.
TEST(LockCells, RecordsCompetingForCellsKeepOneLockEach) {
    constexpr int kRecords = 80;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    static PortRecord records[kRecords]{};
    for (int r = 0; r < 4; ++r) PortLockInit(&records[r], r);
#if defined(_WIN32)
    // The lock of a Windows record is the critical section in it, made at
    // open: the records that are not open ports were opened once and closed.
    for (int r = 4; r < kRecords; ++r) {
        PortLockInit(&records[r], -1);
        PortLockUnpin(&records[r]);
    }
#endif
    std::atomic<int> inside[kRecords] = {};
    int counts[kRecords] = {};  // changed only inside the record's lock
    std::atomic<int> faults{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint32_t seed = 12345u + static_cast<uint32_t>(t) * 7919u;
            for (int i = 0; i < kRounds; ++i) {
                seed = seed * 1103515245u + 12345u;
                int r = static_cast<int>((seed >> 8) % kRecords);
                int slot = static_cast<int>((seed >> 16) % 70) - 1;  // -1: not known
                PortLockHold hold = PortLockEnter(&records[r], slot);
                if (inside[r].fetch_add(1) != 0) faults.fetch_add(1);
                if (PortLockDepth(&records[r]) != 1 || HoldsOtherPortLock(&records[r])) faults.fetch_add(1);
                if ((seed & 0x100u) != 0) {
                    PortLockHold again = PortLockEnter(&records[r], (slot + 1) % 70);
                    if (again.cell != hold.cell || PortLockDepth(&records[r]) != 2) faults.fetch_add(1);
                    PortLockLeave(again);
                }
                ++counts[r];
                inside[r].fetch_sub(1);
                PortLockLeave(hold);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(faults.load(), 0);
    int total = 0;
    for (int count : counts) total += count;
    EXPECT_EQ(total, kThreads * kRounds);
    for (const PortRecord& record : records) EXPECT_EQ(PortLockDepth(&record), 0);
    for (int r = 0; r < 4; ++r) PortLockUnpin(&records[r]);
}

// Open ports' records, each pinned to its slot's cell, entered by four
// threads every way there is: by the slot (the usual way), without a slot,
// by a slot of another port, and while holding another port's lock. Every
// way gives the one lock of the record, left where it was taken, and work
// put off while a lock was held runs once, when the thread's last lock is
// left, whichever way that lock was taken.
TEST(LockCells, EveryWayInGivesTheOneLockOfAnOpenPort) {
    constexpr int kRecords = 4;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    static PortRecord records[kRecords]{};
    for (int r = 0; r < kRecords; ++r) PortLockInit(&records[r], r);
    static std::atomic<int> hooksRun{0};
    SetAllPortLocksLeftHook([] { hooksRun.fetch_add(1); });
    std::atomic<int> inside[kRecords] = {};
    int counts[kRecords] = {};  // changed only inside the record's lock
    std::atomic<int> faults{0};
    std::atomic<int> noted{0};

    auto enter = [&](int r, int way) {
        int32_t slot = way == 0 ? r : way == 1 ? -1 : (r + 1) % kRecords;
        return PortLockEnter(&records[r], slot);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint32_t seed = 777u + static_cast<uint32_t>(t) * 104729u;
            for (int i = 0; i < kRounds; ++i) {
                seed = seed * 1103515245u + 12345u;
                int r = static_cast<int>((seed >> 8) % kRecords);
                int way = static_cast<int>((seed >> 12) % 3);
                bool underOther = ((seed >> 16) & 3u) == 0;
                bool note = ((seed >> 18) & 7u) == 0;
                // Another port's lock first, in ascending order so that the
                // threads never wait for each other crosswise.
                int o = (r + kRecords - 1) % kRecords;
                bool outer = underOther && o < r;
                PortLockHold other{};
                if (outer) other = enter(o, way);
                PortLockHold hold = enter(r, (way + 1) % 3);
                if (inside[r].fetch_add(1) != 0) faults.fetch_add(1);
                if (PortLockDepth(&records[r]) != 1) faults.fetch_add(1);
                if (HoldsOtherPortLock(&records[r]) != outer) faults.fetch_add(1);
                if (note) {
                    NoteWorkAfterLocks();
                    noted.fetch_add(1);
                }
                PortLockHold again = enter(r, way);
                if (again.cell != hold.cell || PortLockDepth(&records[r]) != 2) faults.fetch_add(1);
                PortLockLeave(again);
                ++counts[r];
                inside[r].fetch_sub(1);
                // Left out of order now and then: the outer lock first.
                if (outer && (seed & 0x10000u) != 0) {
                    PortLockLeave(other);
                    PortLockLeave(hold);
                } else {
                    PortLockLeave(hold);
                    if (outer) PortLockLeave(other);
                }
                if (PortLockDepth(&records[r]) != 0 || HoldsOtherPortLock(nullptr)) faults.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(hooksRun.load(), noted.load()) << "once per round that put work off";
    int total = 0;
    for (int count : counts) total += count;
    EXPECT_EQ(total, kThreads * kRounds);
    SetAllPortLocksLeftHook(nullptr);
    for (int r = 0; r < kRecords; ++r) PortLockUnpin(&records[r]);
}

#if defined(_WIN32)
// An open prepares the lock kept in its record (the critical section) unless
// a thread holds or waits for that lock. Threads busy looking up another
// record, whose slot's cell is still bound to an earlier life of this one,
// neither hold nor wait for it: every open prepares the lock, however busy
// they are.
TEST(LockCells, LookupsOfAnotherRecordNeverKeepAnOpenFromPreparingItsLock) {
    static PortRecord earlier{};
    static PortRecord other{};
    constexpr int32_t kSlot = 45;
    constexpr int kLookers = 4;
    constexpr int kOpens = 3000;
    PortLockInit(&earlier, kSlot);
    PortLockUnpin(&earlier);  // closed: the cell stays bound to it
    LockCell& cell = lockCells[PreferredCell(kSlot)];
    ASSERT_EQ(cell.record.load(), &earlier);

    std::atomic<bool> stop{false};
    std::atomic<int> joined{0};
    std::vector<std::thread> lookers;
    for (int t = 0; t < kLookers; ++t) {
        lookers.emplace_back([&] {
            while (!stop.load()) {
                if (JoinIfBound(cell, &other)) {
                    joined.fetch_add(1);
                    cell.users.fetch_sub(1);
                }
            }
        });
    }
    static int prepared = 0;
    prepared = 0;
    for (int i = 0; i < kOpens; ++i) PrepareUnlessInUse(&earlier, [](PortRecord*) { ++prepared; });
    stop.store(true);
    for (std::thread& looker : lookers) looker.join();

    EXPECT_EQ(joined.load(), 0) << "a cell bound to another record";
    EXPECT_EQ(prepared, kOpens) << "an open left the record's lock unprepared";
}
#endif

}  // namespace
}  // namespace test
}  // namespace kaltry
