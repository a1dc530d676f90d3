// The host's operations failed on demand: which call fails, for how long,
// and what each failure does to the channel, the queues, the timers and the
// parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/region.h"
#include "hostemu/channels.h"
#include "hostemu/host_faults.h"
#include "hostemu/host_service.h"
#include "hostemu/memory_channel.h"
#include "hostemu/parameters.h"
#include "hostemu/reset.h"
#include "hostemu/virtual_clock.h"

namespace {

using hostemu::HostOperation;

// Arms one operation with FailNthCall, makes the calls a driver would make, and checks both the
// result and the state left behind. The reset on both sides of a test keeps armed faults and call
// counts from leaking into the next one. Open gives a test two views of one line: the returned
// handle is the driver's side, while channel_ is the host's side, where pending characters, writes
// and the receiver can be inspected. Most faults are armed for a single call, so the same call can
// be repeated at once to show that the operation recovers.
class HostFaultsTest : public ::testing::Test {
protected:
    void SetUp() override { hostemu::ResetHostEmulation(); }
    void TearDown() override { hostemu::ResetHostEmulation(); }

    // Opens a memory channel of that name.
    ChannelHandle Open(const char* name) {
        channel_ = hostemu::AddMemoryChannel(name);
        ChannelHandle handle = -1;
        uint16_t settings = 0;
        EXPECT_EQ(ChannelOpen(name, &handle, &settings), 0);
        return handle;
    }

    hostemu::MemoryChannel* channel_ = nullptr;
};

struct CountCase {
    const char* name;
    // Counted from 1 after arming; 0 arms nothing, even when persistent is true.
    int nth;
    bool persistent;
    // Its length also decides how many calls the test makes.
    std::vector<bool> fails;  // call by call
};

TEST_F(HostFaultsTest, TheNthCallFailsOnceOrFromThenOn) {
    const CountCase cases[] = {
        {"FirstOnce", 1, false, {true, false, false, false}},
        {"ThirdOnce", 3, false, {false, false, true, false, false}},
        {"SecondFromThenOn", 2, true, {false, true, true, true}},
        {"NotArmed", 0, true, {false, false, false}},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Arming starts the count again: the cases share one operation with no reset between them,
        // yet "ThirdOnce" must fail on its own third call and end with a count of 5, not 4 + 5.
        hostemu::FailNthCall(HostOperation::kChannelCheck, c.nth, c.persistent);
        int failures = 0;
        for (size_t i = 0; i < c.fails.size(); ++i) {
            bool fails = hostemu::HostCallFails(HostOperation::kChannelCheck);
            EXPECT_EQ(fails, c.fails[i]) << "call " << i + 1;
            failures += fails ? 1 : 0;
        }
        EXPECT_EQ(hostemu::HostCallCount(HostOperation::kChannelCheck), static_cast<int>(c.fails.size()));
        EXPECT_EQ(hostemu::HostFailureCount(HostOperation::kChannelCheck), failures);
        // Other operations count on their own and do not fail.
        EXPECT_FALSE(hostemu::HostCallFails(HostOperation::kChannelOpen));
    }
    hostemu::ClearHostFaults();
    EXPECT_EQ(hostemu::HostCallCount(HostOperation::kChannelCheck), 0);
}

TEST_F(HostFaultsTest, ChannelOperationsFailAsTheHostWould) {
    ChannelHandle handle = Open("MEM1");

    // Open has already used one ChannelOpen; counting begins at the arming, so 1 means the next
    // open.
    hostemu::FailNthCall(HostOperation::kChannelOpen, 1, false);
    ChannelHandle other = -1;
    uint16_t settings = 0;
    hostemu::AddMemoryChannel("MEM2");
    EXPECT_EQ(ChannelOpen("MEM2", &other, &settings), hostemu::kFailedOpenStatus);
    EXPECT_EQ(other, -1);
    // A failed open must leave nothing half open: the handle is still -1 and the name is not found
    // among the open channels.
    EXPECT_EQ(hostemu::FindChannel("MEM2"), -1);

    hostemu::FailNthCall(HostOperation::kChannelCheck, 1, false);
    EXPECT_EQ(ChannelCheck(handle), 1);
    EXPECT_EQ(ChannelCheck(handle), 0);

    // A short write puts all but the last character on the line.
    hostemu::FailNthCall(HostOperation::kChannelWriteShort, 1, false);
    EXPECT_EQ(ChannelWrite(handle, "ABCDE", 5), 4);
    hostemu::FailNthCall(HostOperation::kChannelWriteZero, 1, false);
    // A zero write leaves no entry at all, not even an empty one, so the list below goes from
    // "ABCD" straight to "IJ".
    EXPECT_EQ(ChannelWrite(handle, "FGH", 3), 0);
    EXPECT_EQ(ChannelWrite(handle, "IJ", 2), 2);
    EXPECT_EQ(hostemu::MemoryWrites(channel_), (std::vector<std::string>{"ABCD", "IJ"}));

    // A failed read stores nothing and keeps the characters; an overrun
    // reports more than the room but stores no more than it.
    ASSERT_TRUE(hostemu::MemoryPush(channel_, std::string("0123456789")));
    char buffer[16];
    // The dots make bytes that no read has stored visible.
    std::memset(buffer, '.', sizeof buffer);
    // Going in, count is the room in the buffer; coming out, it is the number reported. The failed
    // read sets it to 0, so it has to be set to 4 again before the next read.
    int16_t count = 4;
    hostemu::FailNthCall(HostOperation::kChannelReadError, 1, false);
    EXPECT_EQ(ChannelRead(handle, buffer, &count), hostemu::kFailedReadStatus);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(hostemu::MemoryPending(channel_), 10);
    count = 4;
    hostemu::FailNthCall(HostOperation::kChannelReadOverrun, 1, false);
    EXPECT_EQ(ChannelRead(handle, buffer, &count), 0);
    // With room for 4, the call reports 5 but stores "0123"; the fifth byte is still a dot, and 10
    // - 4 = 6 characters stay pending.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::string(buffer, 5), "0123.");
    EXPECT_EQ(hostemu::MemoryPending(channel_), 6);
}

void KALTRY_CALL Receiver(int16_t) {}

TEST_F(HostFaultsTest, RefusedReceiverChangesLeaveTheRoutineThatWasThere) {
    ChannelHandle handle = Open("MEM1");
    hostemu::FailNthCall(HostOperation::kChannelSetReceiver, 1, false);
    EXPECT_EQ(ChannelSetReceiver(handle, &Receiver, 3, 1), 1);
    EXPECT_FALSE(hostemu::MemoryReceiverInstalled(channel_));
    EXPECT_EQ(ChannelSetReceiver(handle, &Receiver, 3, 1), 0);
    hostemu::FailNthCall(HostOperation::kChannelSetReceiver, 1, false);
    // A null routine asks for removal. Refused, it must leave Receiver installed, just as the
    // refused installation above left nothing installed.
    EXPECT_EQ(ChannelSetReceiver(handle, nullptr, 3, 1), 1);
    hostemu::ChannelInfo info = {};
    ASSERT_TRUE(hostemu::ChannelInfoOf(handle, &info));
    EXPECT_EQ(info.receiver, &Receiver);
    // Every call is logged with its result.
    ASSERT_EQ(hostemu::SetReceiverCallCount(), 3);
    // Index 2 is the refused removal; the three results run 1, 0, 1.
    EXPECT_EQ(hostemu::SetReceiverCallAt(2)->result, 1);
}

TEST_F(HostFaultsTest, QueueTimersSerialLayerAndParametersFail) {
    RequestQueue queue;
    std::memset(&queue, 0, sizeof queue);
    RequestBlock request;
    std::memset(&request, 0, sizeof request);
    QueueAppend(&queue, &request);
    hostemu::FailNthCall(HostOperation::kQueueRemoveNotFound, 1, false);
    // The fault answers "not found" although the request is queued, and must not unlink it; the
    // later removal succeeds only because of that.
    EXPECT_EQ(QueueRemove(&queue, &request), 0);
    EXPECT_EQ(QueueCount(&queue), 1);  // still there
    EXPECT_EQ(QueueRemove(&queue, &request), 1);

    // Armed for the second call, so one creation succeeds first and the live count shows that the
    // refused one left no timer behind.
    hostemu::FailNthCall(HostOperation::kCreateTimer, 2, false);
    int32_t first = HostService(hostemu::kCreateTimer, 0, static_cast<PortRoutine>(nullptr));
    int32_t second = HostService(hostemu::kCreateTimer, 0, static_cast<PortRoutine>(nullptr));
    // The id is in the low 16 bits of the answer, hence the cast before comparing with -1.
    EXPECT_NE(static_cast<int16_t>(first), -1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(hostemu::LiveTimerCount(), 1);

    hostemu::FailNthCall(HostOperation::kSerialDriversOpen, 1, false);
    EXPECT_EQ(SerialDriversOpen(0, 0, 0, 0, 0), 0);
    EXPECT_NE(SerialDriversOpen(0, 0, 0, 0, 0), 0);

    ASSERT_TRUE(hostemu::SetParameter("Kaltry", "MaxBits", 64));
    // A failed lookup looks like a missing key: the caller gets its own default, 256, while the
    // stored 64 stays in place for the next call.
    hostemu::FailNthCall(HostOperation::kParameterGetInt, 1, false);
    EXPECT_EQ(ParameterGetInt("Kaltry", "MaxBits", 256), 256);  // the default it was given
    EXPECT_EQ(ParameterGetInt("Kaltry", "MaxBits", 256), 64);
}

TEST_F(HostFaultsTest, ResetClearsEveryFault) {
    // Persistent, so that a fault surviving the reset would still fail the call below.
    hostemu::FailNthCall(HostOperation::kChannelCheck, 1, true);
    hostemu::ResetHostEmulation();
    EXPECT_FALSE(hostemu::HostCallFails(HostOperation::kChannelCheck));
    EXPECT_STREQ(hostemu::HostOperationName(HostOperation::kChannelReadOverrun), "ChannelReadMoreThanAsked");
}

}  // namespace
