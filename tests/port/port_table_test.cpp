// The port table: claims, the refusal of a record open already, the
// generation that a lookup pairs with its record, and a slot that stays
// closing until its teardown has deleted the timers and removed the receive
// routine (once, and only when no other port uses the channel).
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "host/service.h"
#include "port/port_table.h"

namespace {

std::vector<std::string> calls;

int32_t KALTRY_CALL RecordingService(int32_t code, ...) {
    va_list arguments;
    va_start(arguments, code);
    if (code == KALTRY_SERVICE_DELETE_TIMER)
        calls.push_back("DeleteTimer(" + std::to_string(va_arg(arguments, int32_t)) + ")");
    va_end(arguments);
    return 0;
}

void KALTRY_CALL SomeReceiver(int16_t) {}

}  // namespace

extern "C" int16_t KALTRY_CALL ChannelSetReceiver(ChannelHandle channel, ReceiveRoutinePtr routine, int16_t port,
                                                  int16_t) {
    calls.push_back(std::string(routine != nullptr ? "Install(" : "Remove(") + std::to_string(channel) + "," +
                    std::to_string(port) + ")");
    return 0;
}

namespace kaltry {
namespace test {
namespace {

class PortTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallHostService(&RecordingService);
        calls.clear();
    }
    void TearDown() override { InstallHostService(nullptr); }

    // Opens record in the first free slot, on channel, and gives the slot.
    int Open(PortRecord* record, ChannelHandle channel) {
        int32_t status = -1;
        PortTeardown stop;
        int slot = ClaimSlot(record, &status, &stop);
        EXPECT_EQ(status, 0);
        NoteChannel(slot, channel, &SomeReceiver);
        EnterPort(slot, record);
        return slot;
    }
    void Close(int slot, ChannelHandle channel) {
        RunTeardown(WithdrawPort(slot, PortTeardown{{11, 12, 13}, channel, true}, 1));
    }
    PortTeardown stop_;
};

TEST_F(PortTableTest, ARecordOpenAlreadyIsRefusedAndASlotIsTakenOnlyOnceFree) {
    static PortRecord first{}, second{};
    int slot = Open(&first, 1);
    int32_t status = -1;
    EXPECT_EQ(ClaimSlot(&first, &status, &stop_), -1);
    EXPECT_EQ(status, 15);

    // Withdrawn: no longer open, but its slot is not free until the teardown.
    PortRef found = LookUpPort(slot);
    EXPECT_TRUE(StillThere(slot, found));
    int closing = WithdrawPort(slot, PortTeardown{{11, 12, 13}, 1, true}, 1);
    EXPECT_FALSE(StillThere(slot, found));
    EXPECT_EQ(PortAt(slot), nullptr);
    int other = ClaimSlot(&first, &status, &stop_);
    EXPECT_EQ(status, 0);
    EXPECT_NE(other, slot);
    RunTeardown(WithdrawPort(other, PortTeardown{{kNoTimer, kNoTimer, kNoTimer}, 0, false}, 1));

    RunTeardown(closing);
    EXPECT_EQ(calls, (std::vector<std::string>{"DeleteTimer(11)", "DeleteTimer(12)", "DeleteTimer(13)",
                                               "Remove(1," + std::to_string(slot) + ")"}));
    // The same record in the same slot again: a new generation.
    EXPECT_EQ(Open(&second, 2), slot);
    EXPECT_FALSE(StillThere(slot, found));
    Close(slot, 2);
    EXPECT_EQ(LookUpPort(-1).record, nullptr);
    EXPECT_EQ(LookUpPort(portLimit).record, nullptr);
}

// Another port that uses the channel keeps its receive routine.
TEST_F(PortTableTest, TheReceiverStaysWhileAnotherPortUsesTheChannel) {
    static PortRecord first{}, second{};
    int a = Open(&first, 7);
    int b = Open(&second, 7);
    calls.clear();
    Close(a, 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"DeleteTimer(11)", "DeleteTimer(12)", "DeleteTimer(13)"}));
    calls.clear();
    Close(b, 7);
    EXPECT_EQ(calls.back(), "Remove(7," + std::to_string(b) + ")");
}

// Teardowns left to the thread that closed from a completion run when it
// asks for them, and only its own.
TEST_F(PortTableTest, TeardownsRunForTheThreadThatOwnsThem) {
    static PortRecord first{};
    int slot = Open(&first, 3);
    WithdrawPort(slot, PortTeardown{{21, kNoTimer, 23}, 3, false}, 99);
    EXPECT_FALSE(RunTeardownsOf(98));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(RunTeardownsOf(99));
    EXPECT_EQ(calls, (std::vector<std::string>{"DeleteTimer(21)", "DeleteTimer(23)"}));
    int32_t status = -1;
    EXPECT_EQ(ClaimSlot(&first, &status, &stop_), slot);
    RunTeardown(WithdrawPort(slot, PortTeardown{{kNoTimer, kNoTimer, kNoTimer}, 0, false}, 1));
}

// With every slot in use, a slot whose teardown waits is taken again: the
// open is told the closed port's timers (to stop them), and the teardown,
// when it runs, deletes them but leaves the slot to the new port.
TEST_F(PortTableTest, AClosingSlotIsTakenAgainOnlyWhenNoSlotIsFree) {
    static PortRecord records[portLimit + 1];
    int slots[portLimit];
    for (int i = 0; i < portLimit; ++i) slots[i] = Open(&records[i], static_cast<ChannelHandle>(i));
    int32_t status = -1;
    EXPECT_EQ(ClaimSlot(&records[portLimit], &status, &stop_), -1);
    EXPECT_EQ(status, 17);
    int waiting = WithdrawPort(slots[5], PortTeardown{{31, 32, 33}, 5, true}, 77);
    EXPECT_EQ(ClaimSlot(&records[portLimit], &status, &stop_), slots[5]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(stop_.timers[0], 31);
    EXPECT_EQ(stop_.timers[2], 33);
    NoteChannel(slots[5], 5, &SomeReceiver);
    EnterPort(slots[5], &records[portLimit]);
    calls.clear();
    RunTeardown(waiting);
    // The new port on the same channel keeps its routine, and its slot.
    EXPECT_EQ(calls, (std::vector<std::string>{"DeleteTimer(31)", "DeleteTimer(32)", "DeleteTimer(33)"}));
    EXPECT_EQ(PortAt(slots[5]), &records[portLimit]);
    for (int i = 0; i < portLimit; ++i) Close(slots[i], static_cast<ChannelHandle>(i));
}

}  // namespace
}  // namespace test
}  // namespace kaltry
