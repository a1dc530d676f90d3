// The port table read without a lock: a lookup pairs a slot's record with
// its generation, sees every change, and never spins on a slot it finds
// changing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/lock.h"
#include "port/open_port_guard.h"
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

// The lookup made for a guard (one reading of the generation) gives what the
// plain one gives in every state of a slot, and a record that does not
// belong with its generation, as a reading across a change pairs them, is
// not entered by the guard.
TEST(PortTable, TheLookupToLockAgreesWithThePlainOne) {
    static PortRecord first{};
    static PortRecord second{};
    int slot = ClaimFreeSlot();
    ASSERT_GE(slot, 0);
    auto expectSame = [slot](const char* state) {
        SCOPED_TRACE(state);
        PortRef plain = LookUpPort(slot);
        PortRef toLock = LookUpPortToLock(slot);
        EXPECT_EQ(toLock.record, plain.record);
        EXPECT_EQ(toLock.generation, plain.generation);
        EXPECT_TRUE(StillThere(slot, toLock));
    };
    expectSame("claimed, empty");
    EnterPort(slot, &first);
    expectSame("open");
    PortRef before = LookUpPortToLock(slot);
    WithdrawPort(slot, true);
    expectSame("closed");
    EnterPort(slot, &second);
    expectSame("opened again");
    // A change under way: both wait for its end under the table lock.
    slots::generations[slot].fetch_add(1);
    std::future<PortRef> changing = std::async(std::launch::async, [slot] { return LookUpPortToLock(slot); });
    ASSERT_EQ(changing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    slots::generations[slot].fetch_add(1);
    PortRef during = changing.get();
    EXPECT_EQ(during.record, &second);
    EXPECT_FALSE(StillThere(slot, during)) << "read while odd: a generation that no longer holds";
    // The record of now with the generation of before.
    PortRef torn{&second, before.generation};
    EXPECT_FALSE(StillThere(slot, torn));
    {
        OpenPortGuard guard(slot, torn);
        EXPECT_EQ(guard.port(), nullptr);
        EXPECT_EQ(PortLockDepth(&second), 0);
    }
    {
        OpenPortGuard guard(slot);
        EXPECT_EQ(guard.port(), &second);
    }
    EXPECT_EQ(LookUpPortToLock(-1).record, nullptr);
    EXPECT_EQ(LookUpPortToLock(portLimit).record, nullptr);
    WithdrawPort(slot, false);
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
