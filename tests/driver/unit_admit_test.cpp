// Admission of unit requests through Driver: the pending queue, the poll
// timer, and refusals completed inside the port's lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/port_support.h"
#include "host/region.h"
#include "hostemu/host_service.h"
#include "hostemu/queues.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

// Checks what Driver does with unit requests at the moment they are submitted, before their frames
// are sent. One parameterised test follows accepted requests into the pending queue and on to the
// next poll tick; the other follows requests for unusable units, which complete inside Submit and
// leave queue and timer untouched. Both register a unit first and clear the recorded service calls
// just before the request under test, so that earlier timer starts are not counted.
struct KindCase {
    const char* name;
    int8_t kind;
};

class Admission : public ::testing::TestWithParam<KindCase> {};

// The poll timer ticks from the probe on. Admissions within one poll period
// queue their requests and leave it running: the tick is not pushed back.
TEST_P(Admission, QueuesAndLeavesTheRunningPollTimerAlone) {
    const KindCase& c = GetParam();
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    PortRecord* record = open.record;
    hostemu::TimerState poll;
    ASSERT_TRUE(hostemu::TimerInfo(record->pollTimer, &poll));
    ASSERT_TRUE(poll.armed);
    // Starting right on a tick leaves a full 100 ms ahead. Submissions at 0, 30 and 60 ms leave
    // the clock at 90, so the whole loop fits before the next tick.
    host.AdvanceClock(poll.due - host.Now());  // a tick with nothing to do
    ASSERT_TRUE(hostemu::TimerInfo(record->pollTimer, &poll));
    ASSERT_EQ(poll.due, host.Now() + 100);
    const uint32_t tick = poll.due;
    uint16_t values[3][2] = {};
    // The queue holds these very objects, as the address checks below show, so they must outlive
    // the loop and stay in place.
    RequestBlock requests[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        requests[i] = host.Request(c.kind).Port(open.index).Unit(0).Data(values[i]).DataType(1).Count(2).Address(100);
        hostemu::ClearServiceCalls();
        host.Submit(requests[i]);
        EXPECT_EQ(requests[i].busy, 1);
        EXPECT_EQ(+requests[i].status, 0);
        EXPECT_EQ(host.CompletionCount(requests[i]), 0);
        EXPECT_EQ(hostemu::QueueOf(&requests[i]), &record->pendingQueue);
        EXPECT_EQ(ServiceCalls(hostemu::kStartTimer), std::vector<std::string>{});
        ASSERT_TRUE(hostemu::TimerInfo(record->pollTimer, &poll));
        EXPECT_TRUE(poll.armed);
        EXPECT_EQ(poll.due, tick);
        host.AdvanceClock(30);  // the tick is still ahead
    }
    EXPECT_TRUE(host.Written(open.index).empty());
    // In the order admitted.
    RequestBlock* queued = QueueFirst(&record->pendingQueue);
    // The null guard turns a queue that is too short into failed expectations instead of a crash;
    // the check after the loop catches one that is too long.
    for (int i = 0; i < 3; ++i, queued = queued != nullptr ? QueueNext(queued) : nullptr) {
        EXPECT_EQ(queued, &requests[i]) << i;
    }
    EXPECT_EQ(queued, nullptr);
    host.AdvanceClock(tick - host.Now());
    EXPECT_LT(::QueueCount(&record->pendingQueue), 3) << "the tick takes the first request";
}

const KindCase kKindCases[] = {
    {"Read", kRead},
    {"Write", kWrite},
    {"UnitCheck", kUnitCheck},
    {"ReadSecondForm", kReadSecond},
    {"WriteSecondForm", kWriteSecond},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Admission, ::testing::ValuesIn(kKindCases),
                         CaseName());

struct RefusalCase {
    const char* name;
    int8_t kind;
    int16_t unit;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Units 0 and 1 registered, unit 1 then removed, on a table of 4.
TEST_P(Refusal, CompletesAtOnceWith22) {
    const RefusalCase& c = GetParam();
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    host.ProbeUnit(open.index, "2");
    RequestBlock remove = host.Request(kRemoveUnit).Port(open.index).Unit(1);
    host.Submit(remove);
    ASSERT_EQ(+open.units[1].inUse, 0);
    hostemu::ClearServiceCalls();

    uint16_t values[2] = {};
    RequestBlock request = host.Request(c.kind).Port(open.index).Unit(c.unit).Data(values).DataType(1).Count(2);
    host.Submit(request);
    // The clock does not move between Submit and these checks, so the refusal has to happen within
    // the call.
    EXPECT_EQ(+request.status, 22);
    EXPECT_EQ(request.busy, 0);
    EXPECT_EQ(+request.hostError, 8200);
    EXPECT_EQ(host.CompletionCount(request), 1);
    EXPECT_EQ(hostemu::QueueOf(&request), nullptr);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kStartTimer), 0);
    EXPECT_EQ(QueueCount(&open.record->pendingQueue), 0);
    // Two poll periods pass, so a request queued by mistake would have met a tick.
    host.AdvanceClock(200);
    EXPECT_TRUE(host.Written(open.index).empty());
}

// With a table of 4, valid indexes are 0 to 3: -1 and 4 lie just outside, while 1, 2 and 3 are in
// range but have no unit in use.
const RefusalCase kRefusalCases[] = {
    {"NegativeUnit", kRead, -1},
    {"UnitCount", kRead, 4},
    {"FarOutside", kRead, 32767},
    {"RemovedUnit", kRead, 1},
    {"NeverRegistered", kRead, 2},
    {"WriteToRemovedUnit", kWrite, 1},
    {"UnitCheckOfUnregistered", kUnitCheck, 3},
    {"SecondFormRead", kReadSecond, -1},
    {"SecondFormWrite", kWriteSecond, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, Refusal, ::testing::ValuesIn(kRefusalCases),
                         CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry
