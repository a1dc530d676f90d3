// The exchange mends what the host does to it between two steps: a cancel
// being prepared in a frame on the line, a retry budget of 0, a channel
// read that failed once, a timer that could not be started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/exchange_script.h"
#include "driver/fault_support.h"
#include "hostemu/host_faults.h"
#include "hostemu/memory_channel.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;
using namespace faults;
using hostemu::HostOperation;

struct PreparedCancelCase {
    const char* name;
    int member;  // the request of the grouped frame whose kind the host rewrites
};

class CancelPreparedInAGroupedFrame : public ::testing::TestWithParam<PreparedCancelCase> {};

// Fault: the host writes kind 7 into a queued record before it calls Driver
// to cancel it; when the record headed a grouped read frame and the answer
// arrived in between, the frame was completed by the head's new kind, and
// the other requests completed with 15 and no values. The frame completes
// by the kinds it was built with; the cancel then finds the record
// completed (status 19).
TEST_P(CancelPreparedInAGroupedFrame, TheFrameCompletesByTheKindsItWasBuiltWith) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    uint16_t a[2] = {}, b[1] = {}, c[3] = {};
    RequestBlock reads[] = {WordRead(host, line, a, 2, 100), WordRead(host, line, b, 1, 300),
                            WordRead(host, line, c, 3, 500)};
    for (RequestBlock& read : reads) host.Submit(read);
    host.AdvanceClock(100);
    ASSERT_EQ(host.Written(line.index),
              std::vector<std::string>{Frame("01010WRR06D0100,D0101,D0300,D0500,D0501,D0502")});
    RequestBlock& victim = reads[GetParam().member];
    victim.kind = kCancel;                                                 // the host prepares the cancel...
    host.Delivered(line.index, Answer("0101OK000100020003000400050006"));  // ...the answer arrives
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.CompletionCount(reads[i]), 1) << "every request of the frame is answered";
        if (&reads[i] != &victim) {
            EXPECT_EQ(+reads[i].status, 0);
        }
    }
    if (GetParam().member != 0) {
        EXPECT_EQ(a[0], 1);
        EXPECT_EQ(a[1], 2);
    }
    if (GetParam().member != 1) {
        EXPECT_EQ(b[0], 3);
    }
    if (GetParam().member != 2) {
        EXPECT_EQ(c[0], 4);
        EXPECT_EQ(c[2], 6);
    }
    int32_t removed = host.Submit(victim);  // ...and calls Driver
    EXPECT_EQ(removed & 0xFF, 0);
    EXPECT_EQ(+victim.status, 19) << "completed already";
    EXPECT_EQ(+victim.busy, 0);
    ExpectQueuesEmpty(line.record);
}

const PreparedCancelCase kPreparedCancelCases[] = {
    {"Head", 0},
    {"Member", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CancelPreparedInAGroupedFrame, ::testing::ValuesIn(kPreparedCancelCases), CaseName());

struct NoRetryCase {
    const char* name;
    bool answered;
    bool portReady;  // the port's first time-out has run out before the probe
};

class NoRetries : public ::testing::TestWithParam<NoRetryCase> {};

// Fault: with retryLimit 0, a probe made right after the open waited for
// the open's time-out, which found no retry left and completed it with 21:
// it was never written. No request completes with 21 for a frame that was
// not written; the probe's frame goes out, then ends with 21 after its own
// time-out when unanswered, or with 0.
TEST_P(NoRetries, AProbeIsWrittenBeforeItCanGoUnanswered) {
    const NoRetryCase& c = GetParam();
    DriverHost host;
    host.InfoBlock()->retryLimit = 0;
    OpenedPort port = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+port.status, 0);
    if (c.portReady) host.AdvanceClock(1000);
    RequestBlock& probe = host.ProbeUnit(port.index, "1");
    size_t writtenAtCompletion = 0;
    host.OnCompletion([&](RequestBlock* request) -> int32_t {
        if (request == &probe) writtenAtCompletion = host.Written(port.index).size();
        return 0;
    });
    SimLine sim(host, port.index);
    bool done = c.answered ? RunLinesUntil(
                                 host, {&sim}, [&] { return host.CompletionCount(probe) == 1; }, 5000)
                           : RunUntilCompleted(host, probe, 5000);
    host.OnCompletion(nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ(writtenAtCompletion, 1u) << "completed without being written";
    EXPECT_EQ(host.Written(port.index), std::vector<std::string>{ProbeFrame("01")});
    EXPECT_EQ(+probe.status, c.answered ? 0 : 21);
}

const NoRetryCase kNoRetryCases[] = {
    {"AnsweredRightAfterTheOpen", true, false},
    {"UnansweredRightAfterTheOpen", false, false},
    {"UnansweredOnAReadyPort", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, NoRetries, ::testing::ValuesIn(kNoRetryCases), CaseName());

struct FailedReadCase {
    const char* name;
    std::string waiting;  // what the failed read leaves in the channel
};

class OneFailedChannelRead : public ::testing::TestWithParam<FailedReadCase> {};

// Fault: after one failed ChannelRead, the driver threw away everything
// until the next transmission, so a whole, well-checksummed answer that
// arrived next was dropped and the read ended with 320. The channel is read
// empty once at the failure; then the answer is collected as usual.
TEST_P(OneFailedChannelRead, DoesNotLoseTheAnswerThatFollows) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    const uint32_t timeoutsBefore = line.record->timeoutCount;
    host.Submit(read);
    host.AdvanceClock(100);
    ASSERT_EQ(host.Written(line.index), std::vector<std::string>{Frame("01010WRDD0100,02")});
    host.AdvanceClock(20);
    hostemu::FailNthCall(HostOperation::kChannelReadError, 1, false);
    hostemu::MemoryPush(host.Channel(line.index), GetParam().waiting);
    ASSERT_TRUE(hostemu::MemoryNotify(host.Channel(line.index)));
    EXPECT_EQ(hostemu::HostFailureCount(HostOperation::kChannelReadError), 1);
    EXPECT_EQ(hostemu::MemoryPending(host.Channel(line.index)), 0) << "read empty at the failure";
    host.AdvanceClock(20);
    host.Delivered(line.index, Answer("0101OK12345678"));
    ASSERT_EQ(host.CompletionCount(read), 1) << "the answer did not complete the read";
    EXPECT_EQ(+read.status, 0);
    EXPECT_EQ(values[0], 0x1234);
    EXPECT_EQ(values[1], 0x5678);
    EXPECT_EQ(+line.record->timeoutCount, timeoutsBefore) << "the read waited for a time-out";
}

const FailedReadCase kFailedReadCases[] = {
    {"NoiseWaiting", "\x15noise"},
    {"NothingWaiting", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, OneFailedChannelRead, ::testing::ValuesIn(kFailedReadCases), CaseName());

struct FailedStartCase {
    const char* name;
    int16_t transmitDelay;  // so that the transmit timer is started too
};

class OneFailedStartTimer : public ::testing::TestWithParam<FailedStartCase> {};

// Fault: a StartTimer that failed (-1, the timer not armed) left the driver
// taking the timer for running: a failed start of the poll timer stopped
// the port for good (19 of 20 later reads never completed). Each of the
// first StartTimer calls after the port is ready fails in turn; the timer
// is started again at the next occasion, and the reads all complete.
TEST_P(OneFailedStartTimer, DoesNotStopThePort) {
    constexpr int kReads = 20;
    for (int nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE(::testing::Message() << "StartTimer call " << nth << " fails");
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        host.InfoBlock()->transmitDelay = static_cast<uint16_t>(GetParam().transmitDelay);
        SimLine sim(host, line.index);
        struct Read {
            RequestBlock request;
            uint16_t values[2];
        };
        std::vector<Read> reads(kReads + 1);
        hostemu::FailNthCall(HostOperation::kStartTimer, nth, false);
        // One after the other, each given a while; the last is one more
        // occasion for the driver, after the twenty that must complete.
        for (int i = 0; i <= kReads; ++i) {
            reads[i].request = WordRead(host, line, reads[i].values, 2, 100 + 2 * i);
            host.Submit(reads[i].request);
            RunLinesUntil(
                host, {&sim}, [&] { return host.CompletionCount(reads[i].request) == 1; }, 2000);
        }
        EXPECT_EQ(hostemu::HostFailureCount(HostOperation::kStartTimer), 1);
        RunLinesUntil(
            host, {&sim},
            [&] {
                for (int i = 0; i < kReads; ++i) {
                    if (host.CompletionCount(reads[i].request) == 0) return false;
                }
                return true;
            },
            20000);
        int completed = 0;
        for (int i = 0; i < kReads; ++i) {
            if (host.CompletionCount(reads[i].request) == 0) continue;
            ++completed;
            EXPECT_EQ(+reads[i].request.status, 0) << "read " << i;
            EXPECT_EQ(reads[i].values[0], PatternWord(100 + 2 * i)) << "read " << i;
        }
        EXPECT_EQ(completed, kReads);
        EXPECT_EQ(host.HostMisuse(), "");
    }
}

const FailedStartCase kFailedStartCases[] = {
    {"NoTransmitDelay", 0},
    {"TransmitDelay", 50},
};

INSTANTIATE_TEST_SUITE_P(Cases, OneFailedStartTimer, ::testing::ValuesIn(kFailedStartCases), CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry
