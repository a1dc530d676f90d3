// An open of a record that is open already, at the top level or from a
// completion: refused, and the port that holds the record goes on as it
// was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "driver/exchange_script.h"
#include "driver/fault_support.h"
#include "hostemu/recorder.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;
using namespace faults;

struct SecondOpenCase {
    const char* name;
    const char* line;        // the line the second open names
    bool fromItsCompletion;  // made from a completion of the open port
};

class SecondOpenOfAnOpenRecord : public ::testing::TestWithParam<SecondOpenCase> {};

// Fault: a second open of a record that was open succeeded, took another
// slot and overwrote the first port's state and timers. It is refused with
// status 15 and completed, with port left as it came, no slot taken and no
// message box; the first port still answers, and its own timers are the
// ones deleted at its close.
TEST_P(SecondOpenOfAnOpenRecord, IsRefusedAndLeavesTheFirstPortAlone) {
    const SecondOpenCase& c = GetParam();
    DriverHost host;
    hostemu::AddMemoryChannel("MEM2");
    ExchangePort first = OpenWithUnits(host, {"1"});
    const TimerId timers[] = {first.record->pollTimer, first.record->responseTimer, first.record->transmitTimer};
    const int boxes = hostemu::MessageBoxCount();
    const int liveTimers = hostemu::LiveTimerCount();

    std::vector<UnitEntry> units(4);
    std::memset(units.data(), 0, units.size() * sizeof(UnitEntry));
    std::vector<char> block(offsetof(PortOpenBlock, portName) + std::strlen(c.line) + 1, '\0');
    PortOpenBlock* open = reinterpret_cast<PortOpenBlock*>(block.data());
    open->unitCount = 4;
    open->portRecord = first.record;
    open->unitTable = units.data();
    std::memcpy(open->portName, c.line, std::strlen(c.line) + 1);
    RequestBlock second = host.Request(kOpen).Data(open).Port(77);
    if (c.fromItsCompletion) {
        EXPECT_TRUE(InsideCompletionOf(host, first.index, [&] { host.Submit(second); }));
    } else {
        host.Submit(second);
    }
    EXPECT_EQ(host.CompletionCount(second), 1);
    EXPECT_EQ(+second.status, 15);
    EXPECT_EQ(+second.port, 77) << "port left as it came";
    EXPECT_EQ(hostemu::MessageBoxCount(), boxes) << "a message box for the refusal";
    EXPECT_EQ(hostemu::LiveTimerCount(), liveTimers) << "timers made for the second open";
    EXPECT_EQ(+first.record->pollTimer, +timers[0]);
    EXPECT_EQ(+first.record->responseTimer, +timers[1]);
    EXPECT_EQ(+first.record->transmitTimer, +timers[2]);
    EXPECT_EQ(+first.record->portIndex, +first.index);

    // No slot was taken: the next record opens in the slot after the first.
    OpenedPort next = host.OpenPort("MEM3", 2);
    EXPECT_EQ(+next.index, first.index + 1);
    EXPECT_EQ(host.ClosePort(next.index), 0);

    // The first port still answers.
    SimLine sim(host, first.index);
    uint16_t values[2] = {0xDEAD, 0xDEAD};
    RequestBlock read = WordRead(host, first, values, 2, 100);
    host.Submit(read);
    ASSERT_TRUE(RunLinesUntil(host, {&sim}, [&] { return host.CompletionCount(read) == 1; }));
    EXPECT_EQ(+read.status, 0);
    EXPECT_EQ(values[0], PatternWord(100));
    EXPECT_EQ(values[1], PatternWord(101));

    // Its close deletes its own three timers.
    hostemu::ClearServiceCalls();
    EXPECT_EQ(host.ClosePort(first.index), 0);
    for (TimerId timer : timers) EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kDeleteTimer, timer), 1) << timer;
    EXPECT_EQ(hostemu::LiveTimerCount(), 0);
    EXPECT_EQ(host.HostMisuse(), "");
}

const SecondOpenCase kSecondOpenCases[] = {
    {"SameLine", "MEM1", false},
    {"OtherLine", "MEM2", false},
    {"SameLineFromItsCompletion", "MEM1", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SecondOpenOfAnOpenRecord, ::testing::ValuesIn(kSecondOpenCases), CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry
