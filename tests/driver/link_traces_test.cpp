// What the host's trace routine sees of one exchange, by trace mode and
// with ExtraDebug: the order in which the engine sets the port's status and
// traces decides what mode 2 (failed exchanges only) shows.
#include <gtest/gtest.h>

#include "driver/exchange_script.h"
#include "hostemu/memory_channel.h"

namespace kaltry {
namespace test {
namespace {

const std::string kReadFrame = Frame("01010WRDD0100,02");
const std::string kGoodAnswer = Answer("0101OK1234ABCD");
const std::string kBadAnswer = AnswerWithSum("0101OK1234ABCD", "99");

struct TraceCase {
    uint8_t mode;
    int extraDebug;
    std::vector<std::string> labels;
};

// The exchange: a short write, a retransmission answered with a bad
// checksum in two pieces, another retransmission answered well.
std::vector<TraceRecord> RunExchange(DriverHost& host, uint8_t mode, RequestBlock& read, uint16_t* values) {
    ExchangePort line = OpenWithUnits(host, {"1"});
    host.HookTrace(line.index, mode);
    hostemu::MemoryChannel* channel = host.Channel(line.index);
    hostemu::MemoryFaults faults;
    faults.shortWrite = 5;
    hostemu::SetMemoryFaults(channel, faults);
    ScriptedController controller(host, line.index);
    controller.Ignore(kReadFrame.substr(0, 5), [channel] { hostemu::SetMemoryFaults(channel, hostemu::MemoryFaults()); });
    controller.Reply(kReadFrame, {{10, kBadAnswer.substr(0, 8)}, {10, kBadAnswer.substr(8)}});
    controller.Reply(kReadFrame, {{10, kGoodAnswer}});
    read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    controller.Run(2600);
    EXPECT_TRUE(controller.RulesUsed());
    EXPECT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 0);
    return host.Traces();
}

TEST(LinkTraces, ByModeAndExtraDebug) {
    const TraceCase cases[] = {
        {0, 0, {"Transmit", "ReTransmit", "Bad Response", "ReTransmit", "OK RESPONSE"}},
        {0, 1,
         {"Transmit", "ReTransmit", "Raw Response", "Resp Message not complete", "Raw Response", "Bad Response",
          "ReTransmit", "Raw Response", "OK RESPONSE"}},
        {1, 0, {}},
        {1, 1, {}},
        {2, 0, {"Transmit", "Bad Response"}},
        {2, 1, {"Transmit", "Bad Response"}},
        {3, 1, {}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", ExtraDebug " << c.extraDebug);
        DriverHostOptions options;
        options.parameters = "[Kaltry]\nExtraDebug=" + std::to_string(c.extraDebug) + "\n";
        DriverHost host(options);
        RequestBlock read;
        uint16_t values[2] = {};
        std::vector<TraceRecord> traces = RunExchange(host, c.mode, read, values);
        std::vector<std::string> labels;
        for (const TraceRecord& trace : traces) labels.push_back(trace.label);
        EXPECT_EQ(labels, c.labels);
    }
}

// The buffers and lengths handed over with each trace.
TEST(LinkTraces, BuffersAndLengths) {
    DriverHostOptions options;
    options.parameters = "[Kaltry]\nExtraDebug=1\n";
    DriverHost host(options);
    RequestBlock read;
    uint16_t values[2] = {};
    std::vector<TraceRecord> traces = RunExchange(host, 0, read, values);
    struct Seen {
        const char* label;
        std::string bytes;
    };
    const Seen expected[] = {
        {"Transmit", kReadFrame},  // the frame as built, though the write was short
        {"ReTransmit", kReadFrame},
        {"Raw Response", kBadAnswer.substr(0, 8)},
        {"Resp Message not complete", kBadAnswer.substr(0, 8)},
        {"Raw Response", kBadAnswer},
        {"Bad Response", ""},
        {"ReTransmit", kReadFrame},
        {"Raw Response", kGoodAnswer},
        {"OK RESPONSE", kGoodAnswer},
    };
    ASSERT_EQ(traces.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < traces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(traces[i].label, expected[i].label);
        EXPECT_EQ(traces[i].bytes, expected[i].bytes);
        EXPECT_EQ(traces[i].length, static_cast<int16_t>(expected[i].bytes.size()));
    }
}

}  // namespace
}  // namespace test
}  // namespace kaltry
