// The timer table under every clock: ids with generations, misuse, the
// order in which armed timers fall due (against a plain list as oracle),
// and both rules for starting a running timer. Portable: it also runs in
// the Windows host's tests.
#include "hostemu/timer_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace hostemu {
namespace {

void KALTRY_CALL Nothing(int16_t) {}

class TimerTableTest : public ::testing::Test {
protected:
    void SetUp() override { ClearTimerTable(&table); }
    void TearDown() override { SetRunningTimerStart(RunningTimerStart::kRestartPeriod); }

    // The slots in the order TakeDueTimer hands them out, up to limit.
    std::vector<int> Drain(int64_t limit) {
        std::vector<int> order;
        DueTimer due{};
        while (TakeDueTimer(&table, limit, &due)) order.push_back(due.slot);
        return order;
    }

    TimerTable table;
};

TEST_F(TimerTableTest, IdsCarryTheSlotAndAGenerationSoStaleIdsReachNothing) {
    TimerId first = CreateTableTimer(&table, 4, &Nothing);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(DeleteTableTimer(&table, first));
    // The next creations go round the table, and the slot comes back with a
    // newer generation: the old id names nothing.
    std::vector<TimerId> all;
    for (int i = 0; i < kTimerLimit; ++i) all.push_back(CreateTableTimer(&table, 0, &Nothing));
    EXPECT_EQ(CreateTableTimer(&table, 0, &Nothing), -1) << "the table is full";
    EXPECT_EQ(table.live, kTimerLimit);
    TimerId reused = all.back();
    EXPECT_EQ(SlotOfTimer(reused), SlotOfTimer(first));
    EXPECT_NE(reused, first);

    struct Misuse {
        const char* what;
        TimerId id;
    };
    const Misuse cases[] = {{"deleted", first}, {"negative", -1}, {"never created", 5}, {"wrong generation", 127}};
    for (const Misuse& c : cases) {
        SCOPED_TRACE(c.what);
        int before = table.misuse;
        EXPECT_FALSE(StartTableTimer(&table, c.id, 10, 10));
        EXPECT_FALSE(StopTableTimer(&table, c.id));
        EXPECT_FALSE(DeleteTableTimer(&table, c.id));
        EXPECT_EQ(table.misuse, before + 3);
    }
    EXPECT_EQ(table.armed, 0) << "misuse arms nothing";
    EXPECT_EQ(table.live, kTimerLimit) << "misuse frees nothing";
}

TEST_F(TimerTableTest, EveryGenerationOfASlotGivesAPositive16BitIdUnlikeTheLast) {
    std::set<TimerId> seen;
    TimerId previous = -1;
    for (int round = 0; round < 3 * kTimerGenerations; ++round) {
        // Fill and empty the whole table, so the same slot is used each round.
        TimerId id = CreateTableTimer(&table, 0, &Nothing);
        ASSERT_GE(id, 0);
        ASSERT_LE(id, INT16_MAX);
        EXPECT_NE(id, previous);
        if (round < kTimerGenerations) {
            EXPECT_TRUE(seen.insert(id).second) << "id " << id << " came back early";
        }
        previous = id;
        for (int other = 1; other < kTimerLimit; ++other) CreateTableTimer(&table, 0, &Nothing);
        DeleteAllTableTimers(&table);
    }
}

// Armed timers come out by due time, ties by start order, whatever the
// mixture of starts, restarts, stops and deletions before: checked
// against a list kept the plain way.
TEST_F(TimerTableTest, DueOrderMatchesAPlainListUnderRandomOperations) {
    struct Plain {
        TimerId id = -1;
        bool armed = false;
        int64_t due = 0;
        uint64_t order = 0;
    };
    std::vector<Plain> plain(kTimerLimit);
    uint64_t sequence = 0;
    uint32_t seed = 12345;
    auto next = [&](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    int64_t now = 0;
    for (int step = 0; step < 20000; ++step) {
        int slot = static_cast<int>(next(kTimerLimit));
        Plain& p = plain[static_cast<size_t>(slot)];
        switch (next(6)) {
            case 0:
                if (p.id < 0) {
                    // The table picks the slot; the plain list follows it.
                    TimerId id = CreateTableTimer(&table, static_cast<int16_t>(slot), &Nothing);
                    ASSERT_GE(id, 0);
                    plain[static_cast<size_t>(SlotOfTimer(id))].id = id;
                }
                break;
            case 1:
            case 2: {
                int64_t due = now + static_cast<int64_t>(next(50));  // many equal due times
                EXPECT_EQ(StartTableTimer(&table, p.id, 0, due), p.id >= 0);
                if (p.id >= 0) {
                    p.armed = true;
                    p.due = due;
                    p.order = ++sequence;
                }
                break;
            }
            case 3:
                EXPECT_EQ(StopTableTimer(&table, p.id), p.id >= 0);
                p.armed = false;
                break;
            case 4:
                EXPECT_EQ(DeleteTableTimer(&table, p.id), p.id >= 0);
                p = Plain{};
                break;
            default: {
                now += static_cast<int64_t>(next(20));
                // Everything due by now, in the plain list's order.
                for (;;) {
                    int best = -1;
                    for (int i = 0; i < kTimerLimit; ++i) {
                        const Plain& c = plain[static_cast<size_t>(i)];
                        if (!c.armed || c.due > now) continue;
                        const Plain* b = best < 0 ? nullptr : &plain[static_cast<size_t>(best)];
                        if (b == nullptr || c.due < b->due || (c.due == b->due && c.order < b->order)) best = i;
                    }
                    DueTimer due{};
                    bool took = TakeDueTimer(&table, now, &due);
                    ASSERT_EQ(took, best >= 0) << "step " << step;
                    if (!took) break;
                    ASSERT_EQ(due.slot, best) << "step " << step;
                    ASSERT_EQ(due.due, plain[static_cast<size_t>(best)].due);
                    plain[static_cast<size_t>(best)].armed = false;
                }
                break;
            }
        }
        int armed = 0;
        for (const Plain& c : plain) armed += c.armed ? 1 : 0;
        ASSERT_EQ(table.armed, armed) << "step " << step;
    }
}

TEST_F(TimerTableTest, StartingARunningTimerRestartsItOrLeavesItByTheRule) {
    struct Case {
        RunningTimerStart rule;
        std::vector<int> order;  // slots by due
        int64_t dueOfFirst;
    };
    const Case cases[] = {
        {RunningTimerStart::kRestartPeriod, {1, 0}, 500},
        {RunningTimerStart::kKeepRunning, {0, 1}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule == RunningTimerStart::kRestartPeriod ? "restart" : "keep running");
        ClearTimerTable(&table);
        SetRunningTimerStart(c.rule);
        TimerId first = CreateTableTimer(&table, 0, &Nothing);
        TimerId second = CreateTableTimer(&table, 1, &Nothing);
        ASSERT_TRUE(StartTableTimer(&table, first, 100, 100));
        ASSERT_TRUE(StartTableTimer(&table, second, 300, 300));
        ASSERT_TRUE(StartTableTimer(&table, first, 500, 500));  // running: the rule decides
        const TimerSlot* slot = FindTableTimer(table, first);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->due, c.dueOfFirst);
        EXPECT_EQ(slot->starts, 2);
        EXPECT_EQ(slot->period, 500) << "the period asked for is kept under both rules";
        EXPECT_EQ(Drain(1000), c.order);
        // A timer that is not running starts under both rules.
        ASSERT_TRUE(StartTableTimer(&table, first, 50, 1050));
        EXPECT_EQ(Drain(1049), std::vector<int>{});
        EXPECT_EQ(Drain(1050), std::vector<int>{0});
        // And a stopped one too.
        ASSERT_TRUE(StartTableTimer(&table, second, 10, 1100));
        ASSERT_TRUE(StopTableTimer(&table, second));
        ASSERT_TRUE(StartTableTimer(&table, second, 10, 1200));
        EXPECT_EQ(FindTableTimer(table, second)->due, 1200);
    }
}

}  // namespace
}  // namespace hostemu
