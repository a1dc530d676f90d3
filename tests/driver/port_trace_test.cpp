// The trace hook (kind 15) through Driver, and what each trace mode lets
// through to the host's trace routine during one exchange.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/port_support.h"

namespace kaltry {
namespace test {
namespace {

using namespace ports;

// Installs a trace routine on an open port with a hook request, then checks what that routine
// receives. The first test inspects the port record right after the hook; the parameterised one
// hooks first, then drives a single read through failure and recovery. Each answer depends on the
// clock steps and writes before it, so the order matters.
constexpr int8_t kTraceHook = 15;

// The hook request carries the trace routine in its completion field. The pointer must be cast
// back to TraceRoutine before it is called.
CompletionRoutine AsField(TraceRoutine routine) {
    return reinterpret_cast<CompletionRoutine>(reinterpret_cast<void (*)()>(routine));
}

TEST(TraceHook, StoresRoutineAndModeAndAnswersTheRecord) {
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 1);
    ASSERT_EQ(+open.status, 0);
    // Only the low byte of 0x0302 becomes the mode: 2 is stored and the 3 is dropped.
    RequestBlock hook = host.Request(kTraceHook).Port(open.index).Unit(0x0302).OnComplete(
        AsField(DriverHost::TraceRoutineAddress()));
    int32_t result = host.Submit(hook);
    EXPECT_EQ(result, static_cast<int32_t>(reinterpret_cast<uintptr_t>(open.record)));
    EXPECT_EQ(hook.busy, 0);
    EXPECT_EQ(+hook.status, 0);
    EXPECT_EQ(+hook.hostError, 0);
    // The completion field held a routine to store, so finishing the hook must not count as a
    // completion.
    EXPECT_EQ(host.CompletionCount(), 0);
    EXPECT_EQ(+open.record->traceRoutine, DriverHost::TraceRoutineAddress());
    EXPECT_EQ(open.record->traceMode, 2);
}

struct TraceCase {
    const char* name;
    int16_t unit;  // its low byte is the mode
    bool routine;
    std::vector<std::string> labels;
};

class TraceMode : public ::testing::TestWithParam<TraceCase> {};

// One read: transmitted, answered with a bad checksum, retransmitted after
// the response time-out, answered well.
TEST_P(TraceMode, PassesTheTracesTheModeAllows) {
    const TraceCase& c = GetParam();
    DriverHost host;
    OpenedPort open = OpenWithUnit(host);
    RequestBlock hook = host.Request(kTraceHook).Port(open.index).Unit(c.unit).OnComplete(
        c.routine ? AsField(DriverHost::TraceRoutineAddress()) : nullptr);
    host.Submit(hook);

    uint16_t values[2] = {};
    RequestBlock read = TwoWordRead(host, open.index, 0, values);
    host.Submit(read);
    host.AdvanceClock(100);
    // The \x02 literal stands apart because a hex escape takes every hex digit after it and would
    // swallow the 0101.
    host.Delivered(open.index, std::string("\x02") + "0101OK1234ABCD" + "00" + "\x03\r");
    host.AdvanceClock(1100);
    ASSERT_EQ(host.Written(open.index).size(), 2u);
    host.Delivered(open.index, TwoWordAnswer());
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 0);

    EXPECT_EQ(host.TraceLabels(), c.labels);
    std::vector<TraceRecord> traces = host.Traces();
    // In mode 2 the first trace is the bad answer, which matches no written frame.
    if (!traces.empty() && traces[0].label == "Transmit") {
        EXPECT_EQ(traces[0].bytes, host.Written(open.index)[0]);
    }
}

// Defined before kTraceCases, which copies it during start-up in definition order.
const std::vector<std::string> kEveryTrace = {"Transmit", "Bad Response", "ReTransmit", "OK RESPONSE"};

const TraceCase kTraceCases[] = {
    {"Mode0TracesAll", 0, true, kEveryTrace},
    {"Mode1TracesNothing", 1, true, {}},
    {"Mode2TracesFailedOnly", 2, true, {"Bad Response"}},
    {"Mode3TracesNothing", 3, true, {}},
    {"HighByteIgnored", 0x0100, true, kEveryTrace},
    {"HighByteIgnoredMode2", 0x0702, true, {"Bad Response"}},
    {"NoRoutine", 0, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TraceMode, ::testing::ValuesIn(kTraceCases),
                         CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry
