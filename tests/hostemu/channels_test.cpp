// The channel layer and its in-memory channels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/region.h"
#include "hostemu/channels.h"
#include "hostemu/memory_channel.h"
#include "hostemu/reset.h"

namespace {

using hostemu::MemoryChannel;
using hostemu::MemoryFaults;

// A receive routine that reads everything there is, as a driver would.
struct Received {
    // Gets one entry per call of the receive routine, however many characters that call reads.
    std::vector<int16_t> ports;
    std::string text;
};
Received received;
// A receive routine is given a port index and no channel handle, so Open leaves the handle here
// for ReadAll. It names the channel opened last through Open.
ChannelHandle receivingChannel = -1;

// Reads in pieces of up to 8 characters until a read fails or brings nothing. With 14 characters
// waiting, the reads bring 8, 6 and 0.
void KALTRY_CALL ReadAll(int16_t port) {
    received.ports.push_back(port);
    char buffer[8];
    for (;;) {
        // count is the room in the buffer going in and the number of characters coming out, so it
        // must be set afresh before each read. Left alone, a short read would shrink the ones
        // after it.
        int16_t count = sizeof buffer;
        if (ChannelRead(receivingChannel, buffer, &count) != 0 || count == 0) break;
        received.text.append(buffer, static_cast<size_t>(count));
    }
}

class ChannelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the channel is added, so that the test begins with MEM1 as its
        // one memory channel.
        hostemu::ResetHostEmulation();
        received = Received();
        memory = hostemu::AddMemoryChannel("MEM1");
        ASSERT_NE(memory, nullptr);
    }

    // Opens by name and makes the channel the one that ReadAll reads from. A failure is reported
    // but does not stop the test, and the handle is then -1.
    ChannelHandle Open(const char* name = "MEM1") {
        ChannelHandle handle = -1;
        uint16_t settings = 0;
        EXPECT_EQ(ChannelOpen(name, &handle, &settings), 0);
        receivingChannel = handle;
        return handle;
    }

    // Changes the current faults and writes them back, so faults set earlier in a test stay in
    // force until a later call clears them. The parameter is a plain function pointer, so the
    // lambdas passed in cannot capture anything.
    void Fault(void (*change)(MemoryFaults&)) {
        MemoryFaults faults = hostemu::GetMemoryFaults(memory);
        change(faults);
        hostemu::SetMemoryFaults(memory, faults);
    }

    MemoryChannel* memory = nullptr;
};

TEST_F(ChannelsTest, NameThatNoKindServesFails) {
    // 77 is just a recognisable value, which shows below whether a failed open wrote to the
    // handle.
    ChannelHandle handle = 77;
    uint16_t settings = 0;
    EXPECT_EQ(ChannelOpen("COM9", &handle, &settings), hostemu::kChannelNotFound);
    EXPECT_EQ(ChannelOpen("mem1", &handle, &settings), hostemu::kChannelNotFound) << "names are exact";
    EXPECT_EQ(handle, 77) << "a failed open leaves the handle alone";
}

TEST_F(ChannelsTest, OpenHandsOutAHandleAndReopenKeepsIt) {
    hostemu::AddMemoryChannel("MEM2");
    ChannelHandle first = Open("MEM1");
    ChannelHandle second = Open("MEM2");
    EXPECT_NE(first, second);
    EXPECT_EQ(hostemu::MemoryHandle(memory), first);
    // Opening a name that is already open gives the same handle and raises its open count to 2,
    // where a second entry might be expected.
    EXPECT_EQ(Open("MEM1"), first);
    hostemu::ChannelInfo info{};
    ASSERT_TRUE(hostemu::ChannelInfoOf(first, &info));
    EXPECT_EQ(info.openCount, 2);
    EXPECT_STREQ(info.name, "MEM1");
    EXPECT_EQ(info.kind, &hostemu::MemoryChannelKind());
    EXPECT_EQ(hostemu::FindChannel("MEM2"), second);

    // One close ends the channel although it was opened twice. The check that follows uses the
    // dead handle, and is counted as misuse besides returning an error.
    hostemu::CloseChannel(first);
    EXPECT_EQ(hostemu::MemoryHandle(memory), -1);
    EXPECT_EQ(ChannelCheck(first), hostemu::kChannelBadHandle);
    EXPECT_EQ(hostemu::ChannelMisuseCount(), 1);
}

TEST_F(ChannelsTest, OpenFaultFailsWithItsCode) {
    Fault([](MemoryFaults& f) { f.openStatus = 0x1234; });
    ChannelHandle handle = -1;
    EXPECT_EQ(ChannelOpen("MEM1", &handle, nullptr), 0x1234);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(hostemu::FindChannel("MEM1"), -1);
    Fault([](MemoryFaults& f) { f.openStatus = 0; });
    EXPECT_EQ(ChannelOpen("MEM1", &handle, nullptr), 0);
    // The refused open is not counted, so two attempts give one open.
    EXPECT_EQ(hostemu::MemoryStats(memory).opens, 1);
}

TEST_F(ChannelsTest, DeliverCallsTheReceiveRoutineWithItsPort) {
    ChannelHandle handle = Open();
    // A false result means that no routine was called, not that the characters were lost: AB stays
    // queued and comes out ahead of the next delivery.
    EXPECT_FALSE(hostemu::MemoryDeliver(memory, "AB")) << "no routine installed yet";
    ASSERT_EQ(ChannelSetReceiver(handle, ReadAll, 5, 1), 0);
    EXPECT_TRUE(hostemu::MemoryReceiverInstalled(memory));
    EXPECT_TRUE(hostemu::MemoryDeliver(memory, "CDEFGHIJKLMN"));
    // Port 5 appears once: the routine runs once per delivery, even though ReadAll needs several
    // reads to fetch the 14 characters.
    EXPECT_EQ(received.ports, (std::vector<int16_t>{5}));
    EXPECT_EQ(received.text, "ABCDEFGHIJKLMN") << "characters pushed earlier wait in the channel";
    EXPECT_EQ(hostemu::MemoryPending(memory), 0);

    // A null routine removes the receiver. This goes through the same call as installing one, so
    // it is recorded as well and makes the count below 2.
    ASSERT_EQ(ChannelSetReceiver(handle, nullptr, 5, 1), 0);
    EXPECT_FALSE(hostemu::MemoryDeliver(memory, "X"));
    EXPECT_EQ(received.ports.size(), 1u);
    EXPECT_EQ(hostemu::MemoryPending(memory), 1);

    ASSERT_EQ(hostemu::SetReceiverCallCount(), 2);
    const hostemu::SetReceiverCall* install = hostemu::SetReceiverCallAt(0);
    const hostemu::SetReceiverCall* removal = hostemu::SetReceiverCallAt(1);
    EXPECT_EQ(install->routine, ReadAll);
    EXPECT_EQ(install->portIndex, 5);
    EXPECT_EQ(install->mode, 1);
    EXPECT_EQ(removal->routine, nullptr);
    EXPECT_EQ(removal->channel, handle);
}

TEST_F(ChannelsTest, SetReceiverFaultRefusesOnlyInstallation) {
    ChannelHandle handle = Open();
    Fault([](MemoryFaults& f) { f.setReceiverResult = 3; });
    EXPECT_EQ(ChannelSetReceiver(handle, ReadAll, 0, 1), 3);
    EXPECT_FALSE(hostemu::MemoryDeliver(memory, "A")) << "a refused routine is not installed";
    // The fault is still set to 3 here, yet the removal returns 0.
    EXPECT_EQ(ChannelSetReceiver(handle, nullptr, 0, 1), 0);
    EXPECT_EQ(hostemu::SetReceiverCallAt(0)->result, 3);
    EXPECT_EQ(ChannelSetReceiver(42, ReadAll, 0, 1), hostemu::kChannelBadHandle);
}

TEST_F(ChannelsTest, ReadHandsOutWhatFitsAndHonoursFaults) {
    ChannelHandle handle = Open();
    // The ten characters are followed through the whole test: 4 are read, then 2, then none
    // because of the error, and then the last 4.
    hostemu::MemoryPush(memory, std::string("0123456789"));
    char buffer[16] = {};

    int16_t count = 4;
    EXPECT_EQ(ChannelRead(handle, buffer, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");

    // readChunk caps a single read: 16 characters are asked for and 6 are waiting, but 2 arrive.
    Fault([](MemoryFaults& f) { f.readChunk = 2; });
    count = 16;
    EXPECT_EQ(ChannelRead(handle, buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "45");

    Fault([](MemoryFaults& f) { f.readError = 9; });
    count = 16;
    EXPECT_EQ(ChannelRead(handle, buffer, &count), 9);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(hostemu::MemoryPending(memory), 4) << "a read error keeps the characters";

    // Both faults are cleared together. With readChunk left at 2, the next read would bring 67 and
    // not 6789.
    Fault([](MemoryFaults& f) {
        f.readError = 0;
        f.readChunk = 0;
    });
    count = 16;
    EXPECT_EQ(ChannelRead(handle, buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "6789");
    count = 16;
    EXPECT_EQ(ChannelRead(handle, buffer, &count), 0);
    EXPECT_EQ(count, 0) << "nothing left";
    count = 16;
    EXPECT_EQ(ChannelRead(handle, nullptr, &count), hostemu::kChannelBadArgument);
}

TEST_F(ChannelsTest, WritesAreKeptOnePerCall) {
    ChannelHandle handle = Open();
    // The literal is split because a hex escape takes in all the hex digits that follow it, so
    // "\x0201" would be one character and not three.
    EXPECT_EQ(ChannelWrite(handle, "\x02" "01", 3), 3);
    EXPECT_EQ(ChannelWrite(handle, "ABCDEF", 6), 6);
    Fault([](MemoryFaults& f) { f.shortWrite = 2; });
    EXPECT_EQ(ChannelWrite(handle, "XYZ", 3), 2);
    // Here 0 is a fault of its own, a write that accepts nothing. This differs from readChunk,
    // where 0 lifts the limit. The refused write still leaves an empty entry in the list.
    Fault([](MemoryFaults& f) { f.shortWrite = 0; });
    EXPECT_EQ(ChannelWrite(handle, "Q", 1), 0);
    EXPECT_EQ(hostemu::MemoryWrites(memory), (std::vector<std::string>{"\x02" "01", "ABCDEF", "XY", ""}));
    EXPECT_EQ(hostemu::MemoryWrittenText(memory), "\x02" "01ABCDEFXY");
    hostemu::MemoryClearWrites(memory);
    EXPECT_TRUE(hostemu::MemoryWrites(memory).empty());
    // With a handle that is not open, the result is 0 characters written, not an error code.
    EXPECT_EQ(ChannelWrite(-1, "A", 1), 0);
}

TEST_F(ChannelsTest, CheckAndRequestAnswerAsConfigured) {
    ChannelHandle handle = Open();
    EXPECT_EQ(ChannelCheck(handle), 0);
    Fault([](MemoryFaults& f) {
        f.checkResult = 5;
        f.requestResult = 0x55AA;
    });
    EXPECT_EQ(ChannelCheck(handle), 5);
    RequestBlock request{};
    // ChannelRequest takes the address of the handle, unlike the other channel calls. The memory
    // channel notes the address of the request, so the same object must be compared below.
    EXPECT_EQ(ChannelRequest(&handle, &request), 0x55AA);
    EXPECT_EQ(hostemu::MemoryRequests(memory), (std::vector<RequestBlock*>{&request}));
    hostemu::MemoryCounters counters = hostemu::MemoryStats(memory);
    EXPECT_EQ(counters.checks, 2);
    EXPECT_EQ(counters.requests, 1);
}

// Another kind registers with one record of routines and serves its names.
int fakeWrites = 0;
bool ServesTty(const char* name) { return std::strncmp(name, "/dev/", 5) == 0; }
// The context is the address of a static variable, so it stays valid for as long as the channel is
// open.
int16_t OpenTty(const char*, const void*, ChannelHandle, void** context) {
    static int token;
    *context = &token;
    return 0;
}
int16_t CheckTty(void*) { return 0; }
int16_t ReadTty(void*, char*, int16_t* count) {
    *count = 0;
    return 0;
}
int16_t WriteTty(void*, const char*, int16_t length) {
    ++fakeWrites;
    return length;
}
// The routines are matched to the record by position, so their order must follow ChannelKind. A
// null entry is a hook this kind does without, and the test below shows that installing a receiver
// and sending a request then both answer 0.
const hostemu::ChannelKind fakeTty = {"fake tty", ServesTty, OpenTty, nullptr, CheckTty,
                                      ReadTty,    WriteTty,  nullptr, nullptr};

TEST_F(ChannelsTest, OtherKindsRegisterOneRecord) {
    fakeWrites = 0;
    ChannelHandle handle = -1;
    // The same name is tried before and after registration, which shows that it is the registered
    // record that makes it known.
    EXPECT_EQ(ChannelOpen("/dev/ttyS0", &handle, nullptr), hostemu::kChannelNotFound);
    ASSERT_TRUE(hostemu::RegisterChannelKind(&fakeTty));
    ASSERT_EQ(ChannelOpen("/dev/ttyS0", &handle, nullptr), 0);
    EXPECT_EQ(ChannelWrite(handle, "AB", 2), 2);
    EXPECT_EQ(fakeWrites, 1);
    EXPECT_EQ(ChannelSetReceiver(handle, ReadAll, 3, 1), 0) << "a kind without a receiver hook accepts";
    EXPECT_TRUE(hostemu::NotifyReceiver(handle));
    EXPECT_EQ(received.ports, (std::vector<int16_t>{3}));
    EXPECT_EQ(ChannelRequest(&handle, nullptr), 0);
    hostemu::UnregisterChannelKind(&fakeTty);
    EXPECT_EQ(ChannelOpen("/dev/ttyS1", &handle, nullptr), hostemu::kChannelNotFound);
}

// Fills the layer's table to its limit and then asks for one more. The names must all differ,
// because opening a known name again returns its old handle and takes no new entry.
TEST_F(ChannelsTest, TableFullFailsTheOpen) {
    for (int i = 0; i < hostemu::kChannelLimit; ++i) {
        std::string name = "M" + std::to_string(i);
        if (hostemu::AddMemoryChannel(name.c_str()) == nullptr) {
            // The memory table is smaller than the layer's; fill the rest with
            // the other kind.
            ASSERT_TRUE(hostemu::RegisterChannelKind(&fakeTty));
            name = "/dev/x" + std::to_string(i);
        }
        ChannelHandle handle = -1;
        ASSERT_EQ(ChannelOpen(name.c_str(), &handle, nullptr), 0) << name;
    }
    ChannelHandle handle = -1;
    // Once fakeTty is registered it serves this name, so the failure comes from the full table and
    // not from an unknown name.
    EXPECT_EQ(ChannelOpen("/dev/one-more", &handle, nullptr), hostemu::kChannelTableFull);
    hostemu::UnregisterChannelKind(&fakeTty);
}

}  // namespace
