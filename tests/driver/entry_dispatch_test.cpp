// Requests through Driver as the host submits them: entry reset, the port
// check, the kinds answered by the entry itself, the refused kinds, and the
// library start-up.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostemu/host_service.h"
#include "hostemu/recorder.h"
#include "hostemu/serial_layer.h"
#include "support/driver_host.h"

namespace kaltry {
namespace test {
namespace {

// Counts only boxes that match in text, caption, owner and type. Compared with the total number of
// boxes, the result also shows whether a different one appeared.
int LookForBox(const char* text) {
    int found = 0;
    for (int i = 0; i < hostemu::MessageBoxCount(); ++i) {
        const hostemu::MessageBoxRecord* box = hostemu::MessageBoxAt(i);
        if (std::string(box->text) == text && std::string(box->caption) == "Error" && box->owner == nullptr &&
            box->type == hostemu::kMbOk)
            ++found;
    }
    return found;
}

TEST(LibraryStartup, AttachesTheSerialDriverLayerWithFiveZeros) {
    DriverHost host;
    ASSERT_TRUE(host.Loaded());
    hostemu::SerialLayerState layer = hostemu::SerialLayer();
    EXPECT_EQ(layer.openCalls, 1);
    for (int32_t argument : layer.lastOpenArguments) EXPECT_EQ(argument, 0);
    EXPECT_EQ(hostemu::MessageBoxCount(), 0);
}

// The load must end as a refusal, not merely as a library that is not loaded. One box in total and
// one match for the text together mean that no other message was shown.
TEST(LibraryStartup, RefusesTheLoadWithoutSerialDrivers) {
    DriverHostOptions options;
    options.serialDriversResult = 0x10000;  // only the low 16 bits count: none attached
    DriverHost host(options);
    EXPECT_FALSE(host.Loaded());
    EXPECT_EQ(host.Outcome(), hostemu::LoadOutcome::kRefused);
    EXPECT_EQ(hostemu::MessageBoxCount(), 1);
    EXPECT_EQ(LookForBox("Cannot find serial drivers\n"), 1);
}

// Both requests get the same answer, 1 in the low 16 bits, but only the first closes the layer.
// Port 77 is out of range and goes unnoticed, and the request stays busy because this kind never
// completes it.
TEST(ReleaseSerialDrivers, ReleasesTheLayerOnceForOneAttachment) {
    DriverHost host;
    for (int i = 0; i < 2; ++i) {
        RequestBlock release = host.Request(22).Port(77);
        EXPECT_EQ(host.Submit(release) & 0xFFFF, 1);
        EXPECT_EQ(+release.busy, 1);
        EXPECT_EQ(host.CompletionCount(release), 0);
    }
    EXPECT_EQ(hostemu::SerialLayer().closeCalls, 1);
}

// The host is built without initialisation so that the driver can be watched before and after kind
// 0 hands it the service routine.
TEST(Initialise, InstallsTheServiceRoutine) {
    DriverHostOptions options;
    options.initialise = false;
    DriverHost host(options);
    ASSERT_TRUE(host.Loaded());

    // Without a service routine the time stamps are 0 and nothing reaches the host.
    host.AdvanceClock(500);
    // Port -1 gets the request refused at once, which is enough to run both stamping and
    // completion. The 1234 it arrives with must be replaced by 0 although the clock stands at 500.
    RequestBlock early = host.Request(4).Port(-1).Stamp(1234);
    host.Submit(early);
    EXPECT_EQ(+host.LastCompletion(early).stamp, 0u);
    EXPECT_EQ(hostemu::ServiceCallCount(), 0);

    // Kind 0 takes its data pointer as a block whose first member is the routine.
    struct {
        HostServiceRoutine routine;
        int32_t unused;
    } block = {&HostService, 0x5555};
    RequestBlock init = host.Request(0).Data(&block).Stamp(700);
    EXPECT_EQ(host.Submit(init), 0);
    EXPECT_EQ(host.CompletionCount(init), 1);
    // Kind 0 is not stamped: its completion converts the stamp the host gave.
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kTimeStamp), 0);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kElapsedSince, 0, 700), 1);
    // The elapsed time is unsigned: 500 - 700 wraps around to 4294967096.
    EXPECT_EQ(+host.LastCompletion(init).stamp, 500u - 700u);
}

// Bad ports: the request is stamped, refused with 18 and still converted.
struct BadPortCase {
    const char* name;
    int8_t kind;
    int16_t port;
};

class BadPort : public ::testing::TestWithParam<BadPortCase> {};

// The request arrives with leftovers in status, hostError, errorDetail and stamp. The refusal must
// replace each of them, so none of the expected values can be one that was there before.
TEST_P(BadPort, IsRefusedWith18AndOneReport) {
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+open.status, 0);
    ASSERT_EQ(open.index, 0);
    // Moving the clock off zero lets the stamp taken on entry, 40, be told from both a missing
    // stamp and the 1 the request came with.
    host.AdvanceClock(40);
    // Opening the port may call the service routine too, so the record is cleared to leave only
    // the calls of this one request.
    hostemu::ClearServiceCalls();

    RequestBlock request =
        host.Request(GetParam().kind).Port(GetParam().port).Status(99).HostError(5).ErrorDetail(7).Stamp(1);
    host.Submit(request);
    EXPECT_EQ(+request.status, 18);
    EXPECT_EQ(+request.hostError, 8200);
    EXPECT_EQ(+request.errorDetail, 0);
    EXPECT_EQ(+request.busy, 0);
    EXPECT_EQ(host.CompletionCount(request), 1);
    ASSERT_EQ(hostemu::ReportCount(), 1);
    // The report must carry the address of the host's own request, not of a copy.
    EXPECT_EQ(hostemu::ReportAt(0)->address, &request);
    EXPECT_EQ(+hostemu::ReportAt(0)->fields.hostError, 8200);
    // Stamped on entry (TimeStamp gives 40), converted at completion.
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kTimeStamp), 1);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kElapsedSince, 0, 40), 1);
    // The clock does not move during the call, so the stamp of 40 converts to 40 - 40 = 0.
    EXPECT_EQ(+request.stamp, 0u);
}

// Ports -1 and 32 lie just outside the slots 0 to 31; the others are valid numbers with no port
// open, since only slot 0 is in use. Kinds 6, 23 and -56 would be refused with 15 on an open port,
// so getting 18 here shows that the port is checked before the kind.
INSTANTIATE_TEST_SUITE_P(Cases, BadPort,
                         ::testing::Values(BadPortCase{"ReadBelowZero", 4, -1}, BadPortCase{"ReadAtLimit", 4, 32},
                                           BadPortCase{"ReadOnEmptySlot", 4, 5}, BadPortCase{"Kind6", 6, 5},
                                           BadPortCase{"Kind23", 23, 32}, BadPortCase{"Kind200", -56, -1},
                                           BadPortCase{"Statistics", 14, 1}, BadPortCase{"Limits", 9, 31},
                                           BadPortCase{"Answer1", 30, 3}),
                         [](const ::testing::TestParamInfo<BadPortCase>& p) { return p.param.name; });

TEST(KindWithoutHandler, IsRefusedWith15OnAnOpenPort) {
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+open.status, 0);
    // The kind is a signed byte, so the negative numbers stand for the upper half: -56 is 200, -1
    // is 255 and -128 is 128.
    for (int kind : {6, 23, 29, 31, 127, -56, -1, -128}) {
        SCOPED_TRACE(kind);
        RequestBlock request = host.Request(static_cast<int8_t>(kind)).Port(open.index);
        host.Submit(request);
        EXPECT_EQ(+request.status, 15);
        EXPECT_EQ(+request.hostError, 8200);
        EXPECT_EQ(+request.busy, 0);
        EXPECT_EQ(host.CompletionCount(request), 1);
    }
    // One report for each of the eight kinds, and none from opening the port.
    EXPECT_EQ(hostemu::ReportCount(), 8);
}

// The kinds that the entry answers itself, without the port check.
TEST(ImmediateKinds, AnswerWithoutPortCheck) {
    DriverHost host;
    // The check at the end wants no time stamp at all, so calls made while the host was set up
    // must not count.
    hostemu::ClearServiceCalls();

    // The return value is the kind's own number. Busy stays at 1 since these kinds return without
    // completing the request.
    RequestBlock kind19 = host.Request(19).Port(-7);
    EXPECT_EQ(host.Submit(kind19), 19);
    EXPECT_EQ(+kind19.busy, 1);
    EXPECT_EQ(+kind19.status, 0);
    EXPECT_EQ(host.CompletionCount(kind19), 0);

    uint8_t cardBlock[16] = {};
    // The answer 1 appears twice, as the return value and in hostError, while status stays 0. The
    // message box is part of the answer.
    RequestBlock kind18 = host.Request(18).Port(-7).Data(cardBlock);
    EXPECT_EQ(host.Submit(kind18), 1);
    EXPECT_EQ(+kind18.hostError, 1);
    EXPECT_EQ(+kind18.status, 0);
    EXPECT_EQ(+kind18.busy, 1);
    EXPECT_EQ(host.CompletionCount(kind18), 0);
    EXPECT_EQ(LookForBox("No card needed for serial driver\n"), 1);

    // None of them was stamped.
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kTimeStamp), 0);
}

TEST(ImmediateKinds, Kind30WritesOneOnAnOpenPort) {
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+open.status, 0);
    // The second element is a guard: the driver may write 16 bits only, and a 32-bit 1 would turn
    // it into 0.
    int16_t result[2] = {-1, -1};
    RequestBlock request = host.Request(30).Port(open.index).Data(result);
    host.Submit(request);
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[1], -1);
    EXPECT_EQ(+request.status, 0);
    EXPECT_EQ(+request.hostError, 0);
    EXPECT_EQ(host.CompletionCount(request), 1);
    EXPECT_EQ(hostemu::ReportCount(), 0);
}

// A null callback does not skip the rest of the completion: port 40 is still refused with 18 and
// busy is cleared before the call returns.
TEST(Completion, WithoutOnCompleteReturnsZeroAndClearsBusy) {
    DriverHost host;
    RequestBlock request = host.Request(4).Port(40).OnComplete(nullptr);
    EXPECT_EQ(host.Submit(request), 0);
    EXPECT_EQ(+request.busy, 0);
    EXPECT_EQ(+request.status, 18);
}

// A refusal completes inside the Driver call, so the callback's result can travel straight back to
// the host as the return value.
TEST(Completion, ReturnsWhatOnCompleteReturns) {
    DriverHost host;
    host.OnCompletion([](RequestBlock*) { return 4321; });
    RequestBlock request = host.Request(4).Port(40);
    EXPECT_EQ(host.Submit(request), 4321);
}

// The entry reset: a write keeps its arriving status only while the host
// has set keepWriteStatus to 1.
TEST(EntryReset, KeepWriteStatusSparesOnlyWrites) {
    // The unanswered probe keeps the line occupied, so the requests below are admitted but wait.
    // Their fields can then be read as the entry left them, before any completion changes them.
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+open.status, 0);
    RequestBlock& probe = host.ProbeUnit(open.index, "1");
    ASSERT_EQ(host.CompletionCount(probe), 0) << "the probe waits for its frame";
    DriverInfoBlock* info = host.InfoBlock();
    ASSERT_NE(info, nullptr);
    // The waiting requests keep pointing at this array, so it is declared outside the loop.
    uint16_t values[2] = {};

    // Only the exact value 1 keeps the status, and only for kind 5. The value 2 counts as off, and
    // a read is reset even when the setting is 1.
    struct Case {
        uint16_t keep;
        int8_t kind;
        bool kept;
    } cases[] = {{1, 5, true}, {1, 4, false}, {0, 5, false}, {2, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keepWriteStatus " << c.keep << " kind " << int(c.kind));
        info->keepWriteStatus = c.keep;
        // Each request is still waiting when its pass of the loop ends, so it is handed to the
        // host to keep instead of living in a local variable.
        RequestBlock& request = host.Keep(host.Request(c.kind)
                                              .Port(open.index)
                                              .Unit(probe.unit)
                                              .Data(values)
                                              .DataType(1)
                                              .Count(1)
                                              .Address(10)
                                              .Status(99)
                                              .HostError(5)
                                              .ErrorDetail(7));
        host.Submit(request);
        ASSERT_EQ(host.CompletionCount(request), 0) << "admitted and waiting";
        EXPECT_EQ(+request.busy, 1);
        EXPECT_EQ(+request.status, c.kept ? 99 : 0);
        EXPECT_EQ(+request.hostError, c.kept ? 5 : 0);
        EXPECT_EQ(+request.errorDetail, c.kept ? 7 : 0);
    }
    info->keepWriteStatus = 0;
}

// Kinds that leave the request uncompleted, on an open port.
TEST(UncompletedKinds, LeaveBusyAsTheKindSays) {
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+open.status, 0);

    RequestBlock trace = host.Request(15).Port(open.index).Unit(1);
    // Kind 15 answers with the address of the port's record, passed back as a 32-bit number.
    EXPECT_EQ(host.Submit(trace), static_cast<int32_t>(reinterpret_cast<uintptr_t>(open.record)));
    EXPECT_EQ(+trace.busy, 0);

    RequestBlock poll = host.Request(8).Port(open.index);
    host.Submit(poll);
    EXPECT_EQ(+poll.busy, 0);

    RequestBlock cancel = host.Request(7).Port(open.index);
    // Only the low byte of the result is compared. There is nothing to cancel on this port, and
    // the cancelling request itself carries 19 without being completed.
    EXPECT_EQ(host.Submit(cancel) & 0xFF, 0);
    EXPECT_EQ(+cancel.busy, 0);
    EXPECT_EQ(+cancel.status, 19);

    RequestBlock channel = host.Request(2).Port(open.index);
    host.Submit(channel);
    // Unlike the three kinds before it, kind 2 leaves busy set although no completion follows.
    EXPECT_EQ(+channel.busy, 1);

    // The counts are read after all four calls, so a completion of an earlier request set off by a
    // later one would show here as well.
    for (const RequestBlock* request : {&trace, &poll, &cancel, &channel})
        EXPECT_EQ(host.CompletionCount(*request), 0);
    EXPECT_EQ(hostemu::ReportCount(), 0);
}

}  // namespace
}  // namespace test
}  // namespace kaltry
