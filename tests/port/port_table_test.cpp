// The port table read without a lock: a lookup pairs a slot's record with
// its generation, sees every change, and never spins on a slot it finds
// changing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "port/port_table.h"

namespace kaltry {
namespace test {
namespace {

TEST(PortTable, EveryChangeOfASlotIsSeenAndFoundAgainUnderTheLock) {
    static PortRecord first{};
    static PortRecord second{};
    int slot = ClaimFreeSlot();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(LookUpPort(slot).record, nullptr);

    EnterPort(slot, &first);
    PortRef open = LookUpPort(slot);
    EXPECT_EQ(open.record, &first);
    EXPECT_EQ(open.generation % 2, 0u);
    EXPECT_TRUE(StillThere(slot, open));
    // The lookup that met the slot changing gives what the plain one gives.
    PortRef again = LookUpChangingPort(slot);
    EXPECT_EQ(again.record, open.record);
    EXPECT_EQ(again.generation, open.generation);

    // Closed and opened again with the same record: a new generation.
    WithdrawPort(slot, true);
    EXPECT_FALSE(StillThere(slot, open));
    EXPECT_EQ(LookUpPort(slot).record, nullptr);
    EnterPort(slot, &first);
    EXPECT_EQ(LookUpPort(slot).record, &first);
    EXPECT_FALSE(StillThere(slot, open));
    WithdrawPort(slot, true);
    EnterPort(slot, &second);
    EXPECT_EQ(PortAt(slot), &second);
    WithdrawPort(slot, false);

    EXPECT_EQ(LookUpPort(-1).record, nullptr);
    EXPECT_EQ(LookUpPort(portLimit).record, nullptr);
}

// A slot that stays odd (a change that does not end, as when the thread that
// makes it cannot run) sends the lookup to the table lock instead of round a
// loop for ever.
TEST(PortTable, ALookupThatKeepsMeetingAChangeDoesNotSpin) {
    static PortRecord port{};
    int slot = ClaimFreeSlot();
    ASSERT_GE(slot, 0);
    EnterPort(slot, &port);
    slots::generations[slot].fetch_add(1);
    std::future<PortRef> found = std::async(std::launch::async, [slot] { return LookUpPort(slot); });
    std::future_status status = found.wait_for(std::chrono::seconds(20));
    // The change ends, whatever happened: a lookup that spins returns now.
    slots::generations[slot].fetch_add(1);
    EXPECT_EQ(status, std::future_status::ready) << "the lookup spun while the slot was changing";
    EXPECT_EQ(found.get().record, &port);
    WithdrawPort(slot, false);
}

}  // namespace
}  // namespace test
}  // namespace kaltry
