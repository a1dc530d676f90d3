// A host's mistakes through Driver: a null request, a missing data block, an
// open block without its record or unit table, a station text that no frame
// can carry. Each is refused with status 15 and completed once; nothing
// behind a null address is touched and the port goes on as before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/port_support.h"
#include "hostemu/host_service.h"
#include "hostemu/parameters.h"
#include "hostemu/queues.h"
#include "hostemu/recorder.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

constexpr int32_t kRefused = 15;

// The refusal as the host sees it: completed once during the call, status
// 15 without a host error of its own (8200 and one report).
void ExpectRefused(const DriverHost& host, const RequestBlock& request) {
    EXPECT_EQ(+request.status, kRefused);
    EXPECT_EQ(+request.hostError, 8200);
    EXPECT_EQ(+request.busy, 0);
    EXPECT_EQ(host.CompletionCount(request), 1);
    ASSERT_EQ(hostemu::ReportCount(), 1);
    EXPECT_EQ(hostemu::ReportAt(0)->address, &request);
}

// The port goes on: a read of two words is answered.
void ExpectThePortGoesOn(DriverHost& host, int16_t port) {
    uint16_t values[2] = {};
    RequestBlock read = TwoWordRead(host, port, 0, values);
    host.Submit(read);
    host.AdvanceClock(100);
    host.Delivered(port, TwoWordAnswer());
    EXPECT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 0);
    EXPECT_EQ(values[0], 0x1234);
}

TEST(HostInput, NullRequestIsAnsweredWithoutBeingTouched) {
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    host.ClearCompletions();
    EXPECT_EQ(host.Submit(static_cast<RequestBlock*>(nullptr)), kRefused);
    EXPECT_EQ(host.CompletionCount(), 0);
    EXPECT_EQ(hostemu::ReportCount(), 0);
    ExpectThePortGoesOn(host, open.index);
}

struct MissingBlockCase {
    const char* name;
    int8_t kind;
    int8_t dataType;
    int16_t count;
};

// Every kind that reads or writes its data block, with the block null.
const MissingBlockCase kMissingBlocks[] = {
    {"Initialise", 0, 0, 0},
    {"OpenPort", 1, 0, 0},
    {"UnitProbe", 3, 0, 0},
    {"WordRead", 4, 1, 2},
    {"BitRead", 4, 0, 5},
    {"TextRead", 4, 7, 0},
    {"WordReadSecondForm", 20, 1, 1},
    {"WordWrite", 5, 1, 2},
    {"BitWrite", 5, 0, 9},
    {"BitWriteSecondForm", 21, 0, 1},
    {"RegisterLimits", 9, 1, 0},
    {"AddressText", 13, 0, 0},
    {"Statistics", 14, 0, 0},
    {"DriverInformation", 16, 0, 0},
    {"AnswerOne", 30, 0, 0},
};

class MissingBlock : public ::testing::TestWithParam<MissingBlockCase> {};

TEST_P(MissingBlock, IsRefusedAndThePortGoesOn) {
    const MissingBlockCase& c = GetParam();
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    PortRecord* record = open.record;
    record->framesTransmitted = 7;
    int elapsedBefore = hostemu::CountServiceCalls(hostemu::kElapsedSince);
    int lookupsBefore = hostemu::ParameterLookupCount();

    // Unit 1 asks kind 14 to clear the counters, which a refused request
    // must not do; for the other kinds it is just a field.
    RequestBlock request = host.Request(c.kind)
                               .Port(open.index)
                               .Unit(c.kind == 14 ? 1 : 0)
                               .DataType(c.dataType)
                               .Count(c.count)
                               .Width(16)
                               .RegType(0)
                               .Address(10);
    host.Submit(request);
    ExpectRefused(host, request);
    if (c.kind == 1) {
        EXPECT_EQ(request.port, open.index);  // left as it came
    }
    EXPECT_EQ(+record->framesTransmitted, 7u);
    EXPECT_EQ(hostemu::ParameterLookupCount(), lookupsBefore);
    EXPECT_EQ(hostemu::MessageBoxCount(), 0);
    // The service routine of kind 0 stays installed: the refusal itself was
    // converted through it.
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kElapsedSince), elapsedBefore + 1);

    // Nothing was queued; nothing goes on the line.
    EXPECT_EQ(hostemu::QueueOf(&request), nullptr);
    host.AdvanceClock(1000);
    EXPECT_TRUE(host.Written(open.index).empty());

    ExpectThePortGoesOn(host, open.index);
    EXPECT_EQ(host.HostMisuse(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, MissingBlock, ::testing::ValuesIn(kMissingBlocks), CaseName());

// Requests that move no values need no block: they are handled as before.
TEST(HostInput, RequestsThatNeedNoBlockGoOnWithout) {
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    RequestBlock check = host.Request(kUnitCheck).Port(open.index).Unit(0);
    host.Submit(check);
    host.AdvanceClock(100);
    ASSERT_EQ(host.Written(open.index).size(), 1u);
    host.Delivered(open.index, ProbeAnswer());
    EXPECT_EQ(host.CompletionCount(check), 1);
    EXPECT_EQ(+check.status, 0);

    RequestBlock flush = host.Request(kFlush).Port(open.index);
    host.Submit(flush);
    EXPECT_EQ(+flush.status, 0);
    EXPECT_EQ(hostemu::ReportCount(), 0);
}

enum class OpenFault { kNullRecord, kUnitsWithoutTable };

struct BadOpenCase {
    const char* name;
    OpenFault fault;
};

const BadOpenCase kBadOpens[] = {
    {"NullRecord", OpenFault::kNullRecord},
    {"UnitsWithoutTable", OpenFault::kUnitsWithoutTable},
};

class BadOpenBlock : public ::testing::TestWithParam<BadOpenCase> {};

TEST_P(BadOpenBlock, IsRefusedBeforeASlotIsTaken) {
    DriverHost host;
    hostemu::MemoryChannel* channel = hostemu::AddMemoryChannel("MEM1");
    PortRecord record;
    std::memset(&record, 0, sizeof record);
    std::vector<char> bytes(offsetof(PortOpenBlock, portName) + 5, '\0');
    PortOpenBlock* block = reinterpret_cast<PortOpenBlock*>(bytes.data());
    block->unitCount = GetParam().fault == OpenFault::kUnitsWithoutTable ? 3 : 0;
    block->portRecord = GetParam().fault == OpenFault::kNullRecord ? nullptr : &record;
    block->unitTable = nullptr;
    std::memcpy(block->portName, "MEM1", 5);
    hostemu::ClearServiceCalls();

    RequestBlock open = host.Request(kOpen).Data(block);
    host.Submit(open);
    ExpectRefused(host, open);
    EXPECT_EQ(open.port, -1);  // left as it came: no slot was tried
    EXPECT_EQ(hostemu::MemoryStats(channel).opens, 0);
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kCreateTimer), 0);
    EXPECT_EQ(hostemu::ParameterLookupCount(), 0);
    EXPECT_EQ(hostemu::MessageBoxCount(), 0);
    EXPECT_EQ(+record.unitCount, 0);

    // The slot is still free for a good open.
    OpenedPort good = host.OpenPort("MEM2", 2);
    EXPECT_EQ(+good.status, 0);
    EXPECT_EQ(good.index, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadOpenBlock, ::testing::ValuesIn(kBadOpens), CaseName());

TEST(HostInput, NoUnitsNeedNoTable) {
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 0);
    ASSERT_EQ(open.units, nullptr);
    EXPECT_EQ(+open.status, 0);
    RequestBlock& probe = host.ProbeUnit(open.index, "1");
    EXPECT_EQ(+probe.status, 26);
}

struct StationCase {
    const char* name;
    const char* text;  // null: no text at all
};

// Station texts outside 0 to 255, which no frame can carry, however the
// number is written.
const StationCase kBadStations[] = {
    {"NoText", nullptr},
    {"JustPastTheLast", "256"},
    {"MinusOne", "-1"},
    {"FarNegative", "-6145"},
    {"Minus", "-3"},
    {"SixteenBitsAllSet", "65535"},
    {"LowBitsInRange", "65537"},
    {"PastSixteenBits", "70000"},
    {"WrapsToOneIn32Bits", "4294967297"},
    {"TwentyDigits", "99999999999999999999"},
    {"BlanksAndDigits", "  300abc"},
};

class BadStation : public ::testing::TestWithParam<StationCase> {};

TEST_P(BadStation, IsRefusedAtRegistration) {
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+open.status, 0);
    open.record->retriesLeft = 0;
    hostemu::ClearServiceCalls();

    UnitProbeBlock block;
    std::memset(&block, 0, sizeof block);
    block.addressText = GetParam().text;
    RequestBlock probe = host.Request(kProbe).Port(open.index).Unit(-1).Data(&block);
    host.Submit(probe);
    ExpectRefused(host, probe);
    EXPECT_EQ(+probe.unit, -1);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(+open.units[i].inUse, 0) << "entry " << i;
    // Not registered, so the exchange in flight keeps its time-out and budget.
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kStartTimer), 0);
    EXPECT_EQ(+open.record->retriesLeft, 0);
    EXPECT_EQ(hostemu::QueueOf(&probe), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Texts, BadStation, ::testing::ValuesIn(kBadStations), CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry
