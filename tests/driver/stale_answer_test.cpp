// No stale value reaches the host: a read completes with values only from
// the answer to its own frame, written before the answer came, and only
// when that answer carried every value asked for. Characters that cannot
// answer the frame in flight are read and thrown away, never left in the
// channel for the next exchange.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/exchange_script.h"
#include "driver/port_support.h"
#include "hostemu/memory_channel.h"

namespace kaltry {
namespace test {
namespace {

constexpr uint16_t kUntouched = 0x5A5A;
const std::string kReadFrame = Frame("01010WRDD0100,02");

std::string WordAnswer(const char* first) { return Answer(std::string("0101OK") + first + "0000"); }

std::string BitFrame(int count) {
    char field[8];
    std::snprintf(field, sizeof field, "%03d", count);
    return Frame(std::string("01010BRDI0005,") + field);
}

struct BitCase {
    const char* name;
    int16_t count;
    std::string bits;  // the data text of the answer
    int32_t status;
    uint16_t words[3];  // data afterwards
};

// Decided by the length of the data text against count: a text that stops
// before the count-th bit fails the read and leaves every word as it was.
const BitCase kBitCases[] = {
    {"FortyEightAnsweredWithSixteen", 48, "1000000000000001", 263, {kUntouched, kUntouched, kUntouched}},
    {"FortyEightAnsweredWithFortySeven", 48, std::string(47, '1'), 263, {kUntouched, kUntouched, kUntouched}},
    {"FortyEightAnsweredInFull", 48, "1" + std::string(46, '0') + "1", 0, {0x0001, 0x0000, 0x8000}},
    {"TwentyAnsweredInFull", 20, "10000000000000001001", 0, {0x0001, 0x0009, kUntouched}},
    {"TwentyAnsweredWithNineteen", 20, "1000000000000000100", 263, {kUntouched, kUntouched, kUntouched}},
    {"SixteenWithALetterInside", 16, "10000000X0000001", 263, {kUntouched, kUntouched, kUntouched}},
    {"SixteenAnsweredWithMore", 16, "100000000000000111", 0, {0x8001, kUntouched, kUntouched}},
};

class ShortBitRead : public ::testing::TestWithParam<BitCase> {};

TEST_P(ShortBitRead, FailsWith263AndPresentsNoWordAsRead) {
    const BitCase& c = GetParam();
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    controller.Reply(BitFrame(c.count), {{10, Answer("0101OK" + c.bits)}});
    uint16_t words[3] = {kUntouched, kUntouched, kUntouched};
    RequestBlock read =
        host.Request(4).Port(line.index).Unit(0).Data(words).DataType(0).Width(1).Count(c.count).Address(5);
    host.Submit(read);
    controller.Run(200);
    ASSERT_TRUE(controller.RulesUsed()) << "the frame was not written";
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, c.status);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(words[i], c.words[i]) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortBitRead, ::testing::ValuesIn(kBitCases), ports::CaseName());

// The exchange cases: each sets up a line, makes characters arrive that
// cannot answer the frame in flight, and then lets the next frame be
// answered by its own answer, 2222.
struct StaleCase {
    const char* name;
    // Runs the case up to the point where the next read, "next", is
    // submitted; returns the status the first read must end with.
    int32_t (*setUp)(DriverHost& host, ExchangePort& line, RequestBlock& first, uint16_t* values);
    bool firstSucceedsWith1111;
};

void SetFaults(DriverHost& host, int16_t port, int16_t shortWrite, int16_t readError) {
    hostemu::MemoryFaults faults = hostemu::GetMemoryFaults(host.Channel(port));
    faults.shortWrite = shortWrite;
    faults.readError = readError;
    hostemu::SetMemoryFaults(host.Channel(port), faults);
}

// Moves the clock until the port has written n frames in all (limit 5 s).
bool RunUntilWritten(DriverHost& host, int16_t port, size_t n) {
    for (int i = 0; i < 5000 && host.Written(port).size() < n; ++i) host.AdvanceClock(1);
    return host.Written(port).size() >= n;
}

const StaleCase kStaleCases[] = {
    // A burst shaped like an answer arrives while the frame waits for its
    // transmit delay: it is thrown away; the frame's own answer completes it.
    {"BurstBeforeTheDelayedWrite",
     [](DriverHost& host, ExchangePort& line, RequestBlock& first, uint16_t*) -> int32_t {
         host.InfoBlock()->transmitDelay = 500;
         host.Submit(first);
         for (int i = 0; i < 200 && QueueCount(&line.record->sentQueue) == 0; ++i) host.AdvanceClock(1);
         EXPECT_EQ(QueueCount(&line.record->sentQueue), 1) << "built at the tick";
         host.AdvanceClock(150);
         EXPECT_TRUE(host.Written(line.index).empty());
         const uint32_t received = line.record->framesReceived;
         host.Delivered(line.index, Answer("0101OKBEEF0000"));
         EXPECT_EQ(host.CompletionCount(first), 0) << "no frame was written for it to answer";
         EXPECT_EQ(+line.record->framesReceived, received);
         EXPECT_EQ(hostemu::MemoryPending(host.Channel(line.index)), 0);
         EXPECT_TRUE(RunUntilWritten(host, line.index, 1));
         host.AdvanceClock(20);
         host.Delivered(line.index, WordAnswer("1111"));
         return 0;
     },
     true},
    // The first frame is written short and its answer arrives: the frame ends
    // with 10 and the answer is read and thrown away.
    {"AnswerToAShortWriteNotified",
     [](DriverHost& host, ExchangePort& line, RequestBlock& first, uint16_t*) -> int32_t {
         SetFaults(host, line.index, 7, 0);
         host.Submit(first);
         EXPECT_TRUE(RunUntilWritten(host, line.index, 1));
         SetFaults(host, line.index, -1, 0);
         host.AdvanceClock(20);
         host.Delivered(line.index, WordAnswer("1111"));
         return 10;
     },
     false},
    // The same, but the channel layer does not tell the driver: the frame
    // ends with 10 at its last time-out, and the characters still wait in
    // the channel when the next frame goes out.
    {"AnswerToAShortWriteLeftInTheChannel",
     [](DriverHost& host, ExchangePort& line, RequestBlock& first, uint16_t*) -> int32_t {
         host.InfoBlock()->retryLimit = 0;
         line.record->retriesLeft = 0;
         SetFaults(host, line.index, 7, 0);
         host.Submit(first);
         EXPECT_TRUE(RunUntilWritten(host, line.index, 1));
         SetFaults(host, line.index, -1, 0);
         hostemu::MemoryPush(host.Channel(line.index), WordAnswer("1111"));
         for (int i = 0; i < 30 && host.CompletionCount(first) == 0; ++i) host.AdvanceClock(100);
         return 10;
     },
     false},
    // Reads fail for a long time while the controller keeps answering: about
    // 2,000 characters wait in the channel. The exchange in flight when the
    // reads work again cannot tell them from its answer and ends with 320.
    {"LongFailedReadThenRecovery",
     [](DriverHost& host, ExchangePort& line, RequestBlock& first, uint16_t* values) -> int32_t {
         host.InfoBlock()->retryLimit = 0;
         line.record->retriesLeft = 0;
         SetFaults(host, line.index, -1, 31);
         host.Submit(first);
         EXPECT_TRUE(RunUntilWritten(host, line.index, 1));
         for (int i = 0; i < 100; ++i) hostemu::MemoryPush(host.Channel(line.index), WordAnswer("1111"));
         EXPECT_GE(hostemu::MemoryPending(host.Channel(line.index)), 1900);
         host.Delivered(line.index, WordAnswer("1111"));
         for (int i = 0; i < 30 && host.CompletionCount(first) == 0; ++i) host.AdvanceClock(100);
         EXPECT_EQ(+first.status, 320);
         // A second read goes out while the reads still fail, then they work
         // again and its answer arrives behind the old characters.
         static RequestBlock second;
         second = WordRead(host, line, values, 2, 100);
         host.Submit(second);
         EXPECT_TRUE(RunUntilWritten(host, line.index, 2));
         SetFaults(host, line.index, -1, 0);
         host.AdvanceClock(20);
         host.Delivered(line.index, WordAnswer("2222"));
         for (int i = 0; i < 30 && host.CompletionCount(second) == 0; ++i) host.AdvanceClock(100);
         EXPECT_EQ(host.CompletionCount(second), 1);
         EXPECT_EQ(+second.status, 320) << "the first exchange after the recovery";
         EXPECT_EQ(values[0], kUntouched);
         return 320;
     },
     false},
    // No answer: the frame ends with 21; then the answer comes late, before
    // the next frame is built. It is read and counted, and completes nothing.
    {"LateAnswerAfter21",
     [](DriverHost& host, ExchangePort& line, RequestBlock& first, uint16_t*) -> int32_t {
         host.Submit(first);
         for (int i = 0; i < 50 && host.CompletionCount(first) == 0; ++i) host.AdvanceClock(100);
         EXPECT_EQ(+first.status, 21);
         const uint32_t received = line.record->framesReceived;
         host.ClearTraces();
         host.Delivered(line.index, WordAnswer("1111"));
         EXPECT_EQ(+line.record->framesReceived, received + 1);
         EXPECT_EQ(host.TraceLabels(), std::vector<std::string>{"OK RESPONSE"});
         EXPECT_EQ(+line.record->rxLength, 0);
         EXPECT_EQ(hostemu::MemoryPending(host.Channel(line.index)), 0);
         return 21;
     },
     false},
};

class StaleAnswer : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleAnswer, NeverCompletesTheNextFrame) {
    const StaleCase& c = GetParam();
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    ASSERT_EQ(host.HookTrace(line.index, 0), reinterpret_cast<intptr_t>(line.record));
    uint16_t firstValues[2] = {kUntouched, kUntouched};
    RequestBlock first = WordRead(host, line, firstValues, 2, 100);
    uint16_t caseValues[2] = {kUntouched, kUntouched};
    int32_t firstStatus = c.setUp(host, line, first, caseValues);
    ASSERT_EQ(host.CompletionCount(first), 1);
    EXPECT_EQ(+first.status, firstStatus);
    EXPECT_EQ(firstValues[0], c.firstSucceedsWith1111 ? 0x1111 : kUntouched);

    // The next read is answered by its own answer only.
    SetFaults(host, line.index, -1, 0);
    host.InfoBlock()->retryLimit = 2;
    ScriptedController controller(host, line.index);
    controller.Reply(kReadFrame, {{20, WordAnswer("2222")}});
    uint16_t values[2] = {kUntouched, kUntouched};
    RequestBlock next = WordRead(host, line, values, 2, 100);
    host.Submit(next);
    controller.Run(1500);
    ASSERT_EQ(host.CompletionCount(next), 1);
    EXPECT_EQ(+next.status, 0);
    EXPECT_EQ(values[0], 0x2222);
    EXPECT_EQ(values[1], 0x0000);
    EXPECT_EQ(hostemu::MemoryPending(host.Channel(line.index)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleAnswer, ::testing::ValuesIn(kStaleCases), ports::CaseName());

}  // namespace
}  // namespace test
}  // namespace kaltry
