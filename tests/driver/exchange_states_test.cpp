// The transmit cycle as a table of scenarios: one frame from its first
// transmission to the end of its exchange, on a port whose retry budget is
// full (retryLimit 2 as shipped), and what the next frame looks like.
#include <gtest/gtest.h>

#include "driver/exchange_script.h"
#include "host/region.h"
#include "hostemu/memory_channel.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

const std::string kReadFrame = Frame("01010WRDD0100,02");
const std::string kReadAnswer = Answer("0101OK1234ABCD");
const std::string kBadAnswer = AnswerWithSum("0101OK1234ABCD", "31");

// What a scenario's script works with.
struct Script {
    DriverHost& host;
    ExchangePort& line;
    ScriptedController& controller;
    RequestBlock& read;
};

void ShortWrite(DriverHost& host, int16_t port, int16_t length) {
    hostemu::MemoryFaults faults = hostemu::GetMemoryFaults(host.Channel(port));
    faults.shortWrite = length;
    hostemu::SetMemoryFaults(host.Channel(port), faults);
}

struct Scenario {
    const char* name;
    void (*script)(Script& s);
    uint32_t runMs;                       // from the submission of the read
    std::vector<std::string> transmits;   // trace labels of the writes, in order
    uint32_t timeouts;                    // timeoutCount added
    uint32_t retries;                     // retryCount added
    int completions;                      // of the read
    int32_t status;                       // the read's status at completion
    int8_t retriesLeft;
    uint32_t retransmitPending;
    uint32_t readyToSend;
    const char* nextLabel;                // first trace of the next frame; null: no next frame checked
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) { return out << scenario.name; }

const Scenario kScenarios[] = {
    {"AnsweredAtOnce",
     [](Script& s) { s.controller.Reply(kReadFrame, {{20, kReadAnswer}}); },
     500, {"Transmit"}, 0, 0, 1, 0, 2, 0, 1, "Transmit"},
    {"Unanswered",
     [](Script& s) {
         for (int i = 0; i < 3; ++i) s.controller.Ignore(kReadFrame);
     },
     3400, {"Transmit", "ReTransmit", "ReTransmit"}, 3, 2, 1, 21, 2, 1, 1, "ReTransmit"},
    {"TimeOutThenGoodAnswer",
     [](Script& s) {
         s.controller.Ignore(kReadFrame);
         s.controller.Reply(kReadFrame, {{40, kReadAnswer}});
     },
     1500, {"Transmit", "ReTransmit"}, 1, 1, 1, 0, 1, 0, 1, "Transmit"},
    {"ShortWriteThenFullWrite",
     [](Script& s) {
         int16_t port = s.line.index;
         DriverHost* host = &s.host;
         ShortWrite(s.host, port, 5);
         s.controller.Ignore(kReadFrame.substr(0, 5), [host, port] { ShortWrite(*host, port, -1); });
         s.controller.Reply(kReadFrame, {{10, kReadAnswer}});
     },
     1500, {"Transmit", "ReTransmit"}, 1, 1, 1, 0, 1, 0, 1, "Transmit"},
    {"ShortWriteEveryTime",
     [](Script& s) { ShortWrite(s.host, s.line.index, 5); },
     3400, {"Transmit", "ReTransmit", "ReTransmit"}, 3, 2, 1, 10, 2, 1, 1, nullptr},
    {"BadResponseToTheLastTransmission",
     [](Script& s) {
         s.controller.Ignore(kReadFrame);
         s.controller.Ignore(kReadFrame);
         s.controller.Reply(kReadFrame, {{30, kBadAnswer}});
     },
     3400, {"Transmit", "ReTransmit", "ReTransmit"}, 3, 2, 1, 320, 2, 1, 1, "ReTransmit"},
    {"TransmitDelay",
     [](Script& s) {
         s.host.InfoBlock()->transmitDelay = 30;
         s.controller.Reply(kReadFrame, {{20, kReadAnswer}});
     },
     500, {"Transmit"}, 0, 0, 1, 0, 2, 0, 1, "Transmit"},
    {"CancelBeforeRetransmission",
     [](Script& s) {
         DriverHost* host = &s.host;
         RequestBlock* read = &s.read;
         s.controller.Ignore(kReadFrame, [host, read] {
             read->kind = 7;
             host->Submit(*read);
         });
     },
     2500, {"Transmit"}, 2, 2, 0, 0, 0, 0, 1, "Transmit"},
};

class ExchangeStates : public ::testing::TestWithParam<Scenario> {};

TEST_P(ExchangeStates, OneFrameToTheEndOfItsExchange) {
    const Scenario& scenario = GetParam();
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    PortRecord* port = line.record;
    ASSERT_EQ(+port->retriesLeft, 2);
    host.HookTrace(line.index, 0);
    ScriptedController controller(host, line.index);
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    Script script{host, line, controller, read};
    scenario.script(script);
    const uint32_t timeouts = port->timeoutCount;
    const uint32_t retries = port->retryCount;
    const uint32_t transmitted = port->framesTransmitted;

    host.Submit(read);
    const uint32_t submitted = host.Now();
    controller.Run(scenario.runMs);

    std::vector<std::string> transmits;
    for (const TraceRecord& trace : host.Traces()) {
        if (trace.label == "Transmit" || trace.label == "ReTransmit") transmits.push_back(trace.label);
    }
    EXPECT_EQ(transmits, scenario.transmits);
    EXPECT_EQ(+port->framesTransmitted - transmitted, scenario.transmits.size());
    EXPECT_EQ(controller.Frames().size(), scenario.transmits.size());
    EXPECT_TRUE(controller.RulesUsed());
    EXPECT_EQ(+port->timeoutCount - timeouts, scenario.timeouts);
    EXPECT_EQ(+port->retryCount - retries, scenario.retries);
    ASSERT_EQ(host.CompletionCount(read), scenario.completions);
    if (scenario.completions == 1) {
        EXPECT_EQ(+host.LastCompletion(read).status, +scenario.status);
    }
    EXPECT_EQ(+read.busy, 0);
    EXPECT_EQ(+port->retriesLeft, +scenario.retriesLeft);
    EXPECT_EQ(+port->retransmitPending, +scenario.retransmitPending);
    EXPECT_EQ(+port->readyToSend, +scenario.readyToSend);
    ExpectQueuesEmpty(port);
    ExpectSettledOnce(host, read, scenario.name);
    // The first transmission comes at the poll tick after the submission,
    // after transmitDelay.
    ASSERT_FALSE(controller.WriteTimes().empty() && !scenario.transmits.empty());
    if (!controller.WriteTimes().empty()) {
        EXPECT_EQ(controller.WriteTimes()[0], submitted + 100 + static_cast<int16_t>(+host.InfoBlock()->transmitDelay));
    }

    if (scenario.nextLabel == nullptr) return;
    host.ClearTraces();
    uint16_t more[8] = {};
    RequestBlock next = WordRead(host, line, more, 8, 200);
    controller.Reply(Frame("01010WRDD0200,08"), {{0, Answer("0101OK" + std::string(32, '0'))}});
    host.Submit(next);
    controller.Run(200);
    ASSERT_FALSE(host.Traces().empty());
    EXPECT_EQ(host.Traces()[0].label, scenario.nextLabel);
    ASSERT_EQ(host.CompletionCount(next), 1);
    EXPECT_EQ(+next.status, 0);
    ExpectSettledOnce(host, read, scenario.name);
    ExpectQueuesEmpty(port);
}

INSTANTIATE_TEST_SUITE_P(Table, ExchangeStates, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) { return param.param.name; });

// Right after open readyToSend is 0: the probe of a unit registered at once
// is built at the first poll tick but written only at the tick after the
// registration's response time-out armed a retry, traced "ReTransmit".
TEST(ExchangeStates, ProbeRightAfterOpen) {
    DriverHost host;
    OpenedPort opened = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+opened.status, 0);
    PortRecord* port = opened.record;
    host.HookTrace(opened.index, 0);
    EXPECT_EQ(+port->readyToSend, 0u);
    EXPECT_EQ(+port->retriesLeft, 2);
    ScriptedController controller(host, opened.index);
    controller.Reply(ProbeFrame("01"), {{10, ProbeAnswer()}});
    const uint32_t registered = host.Now();
    RequestBlock& probe = host.ProbeUnit(opened.index, "1");

    controller.Run(999);
    EXPECT_TRUE(controller.Frames().empty()) << "not ready to send before the first expiry";
    EXPECT_EQ(::QueueCount(&port->sentQueue), 1) << "built at the first tick";
    controller.Run(200);

    // Written at the first poll tick that runs after the expiry at 1000 ms
    // (the tick due at the same moment, or the next one).
    ASSERT_EQ(controller.WriteTimes().size(), 1u);
    EXPECT_GE(controller.WriteTimes()[0], registered + 1000);
    EXPECT_LE(controller.WriteTimes()[0], registered + 1100);
    EXPECT_EQ(host.TraceLabels(), (std::vector<std::string>{"ReTransmit", "OK RESPONSE"}));
    EXPECT_EQ(+port->timeoutCount, 1u);
    EXPECT_EQ(+port->retryCount, 1u);
    ASSERT_EQ(host.CompletionCount(probe), 1);
    EXPECT_EQ(+probe.status, 0);
    EXPECT_EQ(+port->retriesLeft, 1) << "a good answer does not reload the budget";
}

// An open port with no units: the open's response timer expires
// retryLimit + 1 times; the last sets 21, completes nothing, and the timer
// stays stopped. An expiry with nothing in flight does not arm "ReTransmit".
TEST(ExchangeStates, ExpiriesWithNothingInFlight) {
    DriverHost host;
    const uint32_t start = host.Now();
    OpenedPort opened = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+opened.status, 0);
    PortRecord* port = opened.record;
    struct Step {
        uint32_t at;
        uint32_t timeouts, retries;
        int8_t retriesLeft;
        uint32_t readyToSend, retransmitPending;
        int32_t status;
        bool timerArmed;
    };
    const Step steps[] = {
        {999, 0, 0, 2, 0, 0, 0, true},
        {1000, 1, 1, 1, 1, 0, 0, true},
        {2000, 2, 2, 0, 1, 0, 0, true},
        {3000, 3, 2, 2, 1, 1, 21, false},
        {9000, 3, 2, 2, 1, 1, 21, false},
    };
    for (const Step& step : steps) {
        host.AdvanceClock(start + step.at - host.Now());
        SCOPED_TRACE(step.at);
        EXPECT_EQ(+port->timeoutCount, step.timeouts);
        EXPECT_EQ(+port->retryCount, step.retries);
        EXPECT_EQ(+port->retriesLeft, +step.retriesLeft);
        EXPECT_EQ(+port->readyToSend, +step.readyToSend);
        EXPECT_EQ(+port->retransmitPending, +step.retransmitPending);
        EXPECT_EQ(+port->status, +step.status);
        hostemu::TimerState timer;
        ASSERT_TRUE(hostemu::TimerInfo(+port->responseTimer, &timer));
        EXPECT_EQ(timer.armed, step.timerArmed);
    }
    EXPECT_EQ(host.CompletionCount(), 0);
}

// A unit that never answers: 21 three times in a row, then 23; every frame
// after the first is written three times and the budget is reloaded each
// time.
TEST(ExchangeStates, UnitThatKeepsFailing) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    PortRecord* port = line.record;
    ScriptedController controller(host, line.index);
    const int32_t expected[] = {21, 21, 21, 23, 23};
    for (int32_t status : expected) {
        SCOPED_TRACE(status);
        uint16_t values[2] = {};
        RequestBlock read = WordRead(host, line, values, 2, 100);
        size_t writes = controller.Frames().size();
        uint32_t timeouts = port->timeoutCount;
        host.Submit(read);
        controller.Run(3400);
        ASSERT_EQ(host.CompletionCount(read), 1);
        EXPECT_EQ(+read.status, status);
        EXPECT_EQ(controller.Frames().size() - writes, 3u);
        EXPECT_EQ(+port->timeoutCount - timeouts, 3u);
        EXPECT_EQ(+port->retriesLeft, 2);
    }
    EXPECT_EQ(+line.record->unitTable[0].failures, 5);

    // Any other outcome sets the count back.
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    controller.Reply(kReadFrame, {{10, kReadAnswer}});
    host.Submit(read);
    controller.Run(300);
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 0);
    EXPECT_EQ(+line.record->unitTable[0].failures, 0);
}

// A frame in flight whose budget is one short (a time-out was answered
// later) gets one retransmission fewer.
TEST(ExchangeStates, UsedRetryIsNotGivenBack) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    PortRecord* port = line.record;
    ScriptedController controller(host, line.index);
    controller.Ignore(kReadFrame);
    controller.Reply(kReadFrame, {{10, kReadAnswer}});
    uint16_t values[2] = {};
    RequestBlock first = WordRead(host, line, values, 2, 100);
    host.Submit(first);
    controller.Run(1500);
    ASSERT_EQ(host.CompletionCount(first), 1);
    EXPECT_EQ(+port->retriesLeft, 1);

    RequestBlock second = WordRead(host, line, values, 2, 100);
    size_t writes = controller.Frames().size();
    host.Submit(second);
    controller.Run(2400);
    ASSERT_EQ(host.CompletionCount(second), 1);
    EXPECT_EQ(+second.status, 21);
    EXPECT_EQ(controller.Frames().size() - writes, 2u);
    EXPECT_EQ(+port->retriesLeft, 2);
}

// With a transmit delay the poll tick only arms the transmit timer; the
// write happens when it expires, with the same checks.
TEST(ExchangeStates, TransmitDelayArmsTheTransmitTimer) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    PortRecord* port = line.record;
    host.InfoBlock()->transmitDelay = 40;
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    host.AdvanceClock(100);
    EXPECT_TRUE(host.Written(line.index).empty());
    EXPECT_EQ(::QueueCount(&port->sentQueue), 1);
    hostemu::TimerState transmit;
    ASSERT_TRUE(hostemu::TimerInfo(+port->transmitTimer, &transmit));
    EXPECT_TRUE(transmit.armed);
    EXPECT_EQ(transmit.period, 40);
    host.AdvanceClock(39);
    EXPECT_TRUE(host.Written(line.index).empty());
    host.AdvanceClock(1);
    EXPECT_EQ(host.Written(line.index), std::vector<std::string>{kReadFrame});
    // The poll tick that follows arms it again; with nothing ready it writes nothing.
    host.AdvanceClock(200);
    EXPECT_EQ(host.Written(line.index).size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace kaltry
