// The Driver test fixture's own pieces, through the real driver library.
#include "support/driver_host.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "host/region.h"
#include "hostemu/host_service.h"
#include "hostemu/recorder.h"
#include "hostemu/serial_layer.h"
#include "hostemu/virtual_clock.h"

namespace {

using kaltry::test::DriverHost;
using kaltry::test::DriverHostOptions;
using kaltry::test::PortOptions;

TEST(DriverHostFixture, LoadsAndInstallsTheServiceRoutine) {
    DriverHost host;
    ASSERT_TRUE(host.Loaded()) << host.LoadError();
    // The count of 1 shows that loading the driver opened the serial layer exactly once.
    EXPECT_EQ(hostemu::SerialLayer().openCalls, 1);
    // Kind 0 completes through ElapsedSince, which already reaches HostService.
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kElapsedSince), 1);
}

TEST(DriverHostFixture, OptionsShapeTheLoad) {
    {
        // Each case has its own block, so the first host is destroyed before the second one loads.
        // A result of 0 from opening the serial drivers makes the driver refuse the load and show
        // one message box.
        DriverHostOptions options;
        options.serialDriversResult = 0;
        DriverHost host(options);
        EXPECT_FALSE(host.Loaded());
        EXPECT_EQ(host.Outcome(), hostemu::LoadOutcome::kRefused);
        EXPECT_EQ(hostemu::MessageBoxCount(), 1);
    }
    {
        DriverHostOptions options;
        options.initialise = false;
        options.parameters = "[Kaltry]\nMaxBits=64\n";
        DriverHost host(options);
        ASSERT_TRUE(host.Loaded());
        EXPECT_EQ(hostemu::ServiceCallCount(), 0) << "no kind 0, no service calls";
        // 256 is the fallback for a missing entry, so 64 proves that the text given in the options
        // was read.
        EXPECT_EQ(ParameterGetInt("Kaltry", "MaxBits", 256), 64);
    }
}

TEST(DriverHostFixture, BuildersZeroEveryByteThatIsNotSet) {
    DriverHost host;
    // The comparisons below cover whole records with memcmp, so a byte that the builder left unset
    // would fail the test even if it belonged to no field named here. That is why expected is
    // cleared before its fields are set.
    RequestBlock bare = host.Request(4);
    RequestBlock expected;
    std::memset(&expected, 0, sizeof expected);
    expected.kind = 4;
    expected.onComplete = DriverHost::CompletionRecorder();
    EXPECT_EQ(std::memcmp(&bare, &expected, sizeof bare), 0);
    EXPECT_EQ(+RequestBlock(host.Request(1)).port, -1) << "an open request has no port yet";

    int data = 0;
    RequestBlock full = host.Request(5)
                            .Port(2)
                            .Unit(3)
                            .Data(&data)
                            .DataType(1)
                            .Width(16)
                            .RegType(1)
                            .Address(100)
                            .Count(4)
                            .Status(99)
                            .HostError(5)
                            .ErrorDetail(7)
                            .Stamp(11)
                            .OnComplete(nullptr);
    // expected is reused from above. A field not assigned here, such as busy, still holds the 0 it
    // was cleared to.
    expected.kind = 5;
    expected.port = 2;
    expected.unit = 3;
    expected.data = &data;
    expected.dataType = 1;
    expected.width = 16;
    expected.regType = 1;
    expected.address = 100;
    expected.count = 4;
    expected.status = 99;
    expected.hostError = 5;
    expected.errorDetail = 7;
    expected.stamp = 11;
    expected.onComplete = nullptr;
    EXPECT_EQ(std::memcmp(&full, &expected, sizeof full), 0);
}

// A port-bound kind on a port that is not open completes at once with 18.
TEST(DriverHostFixture, RecordsCompletionsInOrder) {
    DriverHost host;
    // Moving the clock to 50 makes these stamps recognisable: the service call made during loading
    // came before it and is not among the two counted below.
    host.AdvanceClock(50);
    // Status, host error and detail start with values that the driver has to replace, so leftovers
    // cannot pass for results.
    RequestBlock first = host.Request(4).Port(31).Status(99).HostError(5).ErrorDetail(7);
    RequestBlock second = host.Request(5).Port(-1);
    // Completions are told apart by the address of the request, so a submitted block must stay in
    // place while its results are looked up.
    host.Submit(first);
    host.Submit(second);

    ASSERT_EQ(host.CompletionCount(), 2);
    EXPECT_EQ(host.CompletionOrder(), (std::vector<RequestBlock*>{&first, &second}));
    EXPECT_EQ(host.CompletionCount(first), 1);
    RequestBlock seen = host.LastCompletion(first);
    EXPECT_EQ(+seen.status, 18);
    EXPECT_EQ(+seen.hostError, 8200);
    EXPECT_EQ(+seen.errorDetail, 0);
    EXPECT_EQ(seen.busy, 0);
    EXPECT_EQ(+seen.stamp, 0u) << "stamped at 50, converted at 50";
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kElapsedSince, 0, 50), 2);
    // Status 18 has no host error of its own. It becomes 8200, and each of the two requests is
    // reported.
    EXPECT_EQ(hostemu::ReportCount(), 2);

    host.ClearCompletions();
    EXPECT_EQ(host.CompletionCount(), 0);
    EXPECT_EQ(host.CompletionCount(first), 0);
}

TEST(DriverHostFixture, HookRunsInsideOnCompleteAndGivesItsResult) {
    DriverHost host;
    int calls = 0;
    host.OnCompletion([&](RequestBlock* request) {
        ++calls;
        EXPECT_EQ(request->busy, 0) << "runs after the driver released the request";
        return 77;
    });
    RequestBlock request = host.Request(4).Port(31);
    // The port is not open, so the request completes inside Submit. The hook's 77 travels back
    // through onComplete and the driver to become the result of Submit.
    EXPECT_EQ(host.Submit(request), 77);
    EXPECT_EQ(calls, 1);
}

// Lives outside the test because EXPECT_NONFATAL_FAILURE runs its statement in a separate static
// function, which cannot use the test's local variables.
RequestBlock twice{};

TEST(DriverHostFixture, ACompletionWithoutAResubmissionFails) {
    DriverHost host;
    twice = host.Request(4).Port(31);
    host.Submit(twice);
    // Calling the recorder directly stands for a driver that completes the same request again. The
    // failure it raises is caught here and must contain the given text.
    EXPECT_NONFATAL_FAILURE(DriverHost::CompletionRecorder()(&twice), "completed 2 times");
    host.Submit(twice);  // submitted again: a new completion is fine
    // The count is 1 and not 3, since submitting a request starts its count afresh.
    EXPECT_EQ(host.CompletionCount(twice), 1);
}

TEST(DriverHostFixture, RecordsTraces) {
    DriverHost host;
    TraceRoutine trace = DriverHost::TraceRoutineAddress();
    trace("Transmit", "\x02" "01", 3);
    // A trace may carry a label alone, with a null pointer and length 0, and still makes a record.
    trace("OK RESPONSE", nullptr, 0);
    std::vector<kaltry::test::TraceRecord> traces = host.Traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].bytes, "\x02" "01");
    EXPECT_EQ(traces[0].length, 3);
    EXPECT_EQ(host.TraceLabels(), (std::vector<std::string>{"Transmit", "OK RESPONSE"}));
    host.ClearTraces();
    EXPECT_TRUE(host.Traces().empty());
}

TEST(DriverHostFixture, InfoBlockIsTheDriversOwn) {
    DriverHost host;
    DriverInfoBlock* info = host.InfoBlock();
    ASSERT_NE(info, nullptr);
    // Compares the sizes the driver publishes with those this test was compiled with, so the two
    // sides agree on the layout of the records.
    EXPECT_EQ(+info->portRecordSize, sizeof(PortRecord));
    EXPECT_EQ(+info->unitEntrySize, sizeof(UnitEntry));
    EXPECT_STREQ(info->protocolName, "Kaltry");
}

TEST(DriverHostFixture, ReloadSubmitsKindZeroAgain) {
    DriverHost host;
    ASSERT_TRUE(host.Reload());
    // The counters carry on across a reload, so each is 2: one from the first load and one from
    // the second.
    EXPECT_EQ(hostemu::SerialLayer().openCalls, 2);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kElapsedSince), 2);
}

// Ports through kind 1: memory the fixture owns, a channel by name, the
// receive routine reached through Delivered.
TEST(DriverHostFixture, OpensPortsOnMemoryChannels) {
    DriverHost host;
    kaltry::test::OpenedPort first = host.OpenPort("MEM1", 4);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(host.Record(0), first.record);
    // The record points to the very array the fixture allocated, so the driver works on that
    // memory and not on a copy. It has to outlive the port.
    EXPECT_EQ(static_cast<UnitEntry*>(first.record->unitTable), first.units);
    EXPECT_EQ(+first.record->unitCount, 4);
    EXPECT_EQ(+first.record->channel, hostemu::MemoryHandle(first.channel));
    EXPECT_TRUE(hostemu::MemoryReceiverInstalled(first.channel));
    EXPECT_EQ(host.Channel(0), first.channel);

    kaltry::test::OpenedPort second = host.OpenPort("MEM2", 2);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.index, 1);
    EXPECT_NE(second.record, first.record);

    EXPECT_TRUE(host.Delivered(1, "x")) << "the receive routine of port 1 is installed";
    EXPECT_TRUE(host.Written(0).empty());

    // With no memory channel added, no kind serves the name and the open fails. The last message
    // box must then quote the channel's name.
    PortOptions noChannel;
    noChannel.addMemoryChannel = false;
    kaltry::test::OpenedPort failed = host.OpenPort("NOWHERE", 2, noChannel);
    EXPECT_NE(failed.status, 0);
    // The index below is the count less 1, so with no message box it would be -1. The assertion
    // stops the test before that.
    ASSERT_GE(hostemu::MessageBoxCount(), 1);
    EXPECT_NE(std::strstr(hostemu::MessageBoxAt(hostemu::MessageBoxCount() - 1)->text, "'NOWHERE'"), nullptr);

    // Closing port 0 frees its place while port 1 stays open, so the next open gets index 0 again.
    // Passing the old record makes the port use the same memory.
    EXPECT_EQ(host.ClosePort(0), 0);
    PortOptions again;
    again.record = first.record;
    kaltry::test::OpenedPort reopened = host.OpenPort("MEM1", 4, again);
    EXPECT_EQ(reopened.status, 0);
    EXPECT_EQ(reopened.index, 0);
    EXPECT_EQ(reopened.record, first.record);
    // The failed open and the reopening must leave no call on a missing timer or a closed channel
    // behind.
    EXPECT_EQ(host.HostMisuse(), "");
}

TEST(DriverHostFixture, SumsUpMisuseOfTheHost) {
    DriverHost host;
    EXPECT_EQ(host.HostMisuse(), "");
    // No timer 5 was created and channel 3 was not opened, so each call adds one kind of misuse.
    // The summary joins the two with a semicolon.
    HostService(hostemu::kStopTimer, 5);
    ChannelCheck(3);
    EXPECT_EQ(host.HostMisuse(),
              "1 timer calls on a timer that does not exist; 1 channel calls on a handle that is not open");
}

// A reload empties the driver's port table.
TEST(DriverHostFixture, ReloadForgetsOpenPorts) {
    DriverHost host;
    ASSERT_EQ(host.OpenPort("MEM1", 1).status, 0);
    // Two separate blocks keep the completion before the reload apart from the one after it.
    RequestBlock statistics[2];
    uint8_t image[kStatisticsBytes] = {};
    statistics[0] = host.Request(14).Port(0).Data(image);
    host.Submit(statistics[0]);
    EXPECT_EQ(+host.LastCompletion(statistics[0]).status, 0);

    ASSERT_TRUE(host.Reload());
    // The same request as before now ends with 18 and not 0, because no port has been opened since
    // the reload.
    statistics[1] = host.Request(14).Port(0).Data(image);
    host.Submit(statistics[1]);
    EXPECT_EQ(+host.LastCompletion(statistics[1]).status, 18);
}

}  // namespace
