// Answers that must not be taken for more than they say: error answers to
// text reads, short answers, long texts, late characters, broken ends and
// checksums, cancelled members of a grouped read, write acknowledgements,
// and requests that never reach the line.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/exchange_script.h"
#include "host/region.h"
#include "hostemu/memory_channel.h"
#include "hostemu/recorder.h"

namespace kaltry {
namespace test {
namespace {

constexpr uint16_t kUntouched = 0x5A5A;
const std::string kReadFrame = Frame("01010WRDD0100,02");

// A read of the text area: "ER" is a failed read, and the area stays clear.
TEST(LinkFaults, TextReadAnsweredWithError) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    controller.Reply(Frame("01010INF6"), {{10, Answer("0101ER02")}});
    char text[40];
    std::memset(text, 0xEE, sizeof text);
    RequestBlock read = TextRead(host, line, text);
    host.Submit(read);
    controller.Run(200);
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 263);
    EXPECT_EQ(+read.hostError, 0x2007);
    char cleared[40] = {};
    EXPECT_EQ(std::memcmp(text, cleared, sizeof text), 0);
}

// A text longer than the area is cut at 40 characters; a shorter one keeps
// the cleared bytes behind it; nothing is written past the 40 bytes.
TEST(LinkFaults, TextCopyStaysInsideTheArea) {
    const size_t lengths[] = {0, 1, 38, 39, 40, 41, 120};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        ScriptedController controller(host, line.index);
        std::string text;
        for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('A' + i % 26));
        controller.Reply(Frame("01010INF6"), {{10, Answer("0101OK" + text)}});
        char area[48];
        std::memset(area, 0xEE, sizeof area);
        RequestBlock read = TextRead(host, line, area);
        host.Submit(read);
        controller.Run(200);
        ASSERT_EQ(host.CompletionCount(read), 1);
        EXPECT_EQ(+read.status, 0);
        size_t kept = length < 40 ? length : 40;
        EXPECT_EQ(std::string(area, kept), text.substr(0, kept));
        for (size_t i = kept; i < 40; ++i) EXPECT_EQ(area[i], '\0') << "byte " << i;
        for (size_t i = 40; i < sizeof area; ++i) EXPECT_EQ(static_cast<uint8_t>(area[i]), 0xEE) << "byte " << i;
    }
}

// A word read never receives values that the answer did not carry.
TEST(LinkFaults, WordReadAnsweredWithFewerValues) {
    struct Case {
        const char* data;
        int32_t status;
    };
    const Case cases[] = {
        {"", 263},
        {"1234", 263},
        {"123456789ABC", 263},
        {"123456789ABCDEF0", 0},
        {"123456789ABCDEF01111", 0},  // more than asked: the first count values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        ScriptedController controller(host, line.index);
        controller.Reply(Frame("01010WRDD0100,04"), {{10, Answer(std::string("0101OK") + c.data)}});
        uint16_t values[5] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
        RequestBlock read = WordRead(host, line, values, 4, 100);
        host.Submit(read);
        controller.Run(200);
        ASSERT_EQ(host.CompletionCount(read), 1);
        EXPECT_EQ(+read.status, +c.status);
        if (c.status == 0) {
            EXPECT_EQ(values[0], 0x1234);
            EXPECT_EQ(values[3], 0xDEF0);
        } else {
            for (uint16_t value : values) EXPECT_EQ(value, kUntouched);
        }
        EXPECT_EQ(values[4], kUntouched);
    }
}

// Characters that arrive after a good answer was consumed start a new
// collection: they can never complete the next frame with the old answer,
// even when that frame is built and waits for its transmit delay.
TEST(LinkFaults, LateCharactersDoNotAnswerTheNextFrame) {
    const char* lates[] = {"\r", "X", "\x03\r"};
    for (const char* late : lates) {
        SCOPED_TRACE(testing::PrintToString(std::string(late)));
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        PortRecord* port = line.record;
        host.InfoBlock()->transmitDelay = 50;
        ScriptedController controller(host, line.index);
        controller.Reply(kReadFrame, {{10, Answer("0101OK1234ABCD")}});
        uint16_t first[2] = {};
        RequestBlock one = WordRead(host, line, first, 2, 100);
        host.Submit(one);
        controller.Run(170);
        ASSERT_EQ(host.CompletionCount(one), 1);
        EXPECT_EQ(+port->rxLength, 0) << "the consumed answer is dropped";

        uint16_t second[2] = {kUntouched, kUntouched};
        RequestBlock two = WordRead(host, line, second, 2, 100);
        const size_t writtenBefore = host.Written(line.index).size();
        host.Submit(two);
        // To the next poll tick, which builds the frame.
        hostemu::TimerState poll;
        ASSERT_TRUE(hostemu::TimerInfo(+port->pollTimer, &poll));
        host.AdvanceClock(poll.due - host.Now());
        ASSERT_EQ(::QueueCount(&port->sentQueue), 1) << "built, waiting for the transmit delay";
        ASSERT_EQ(host.Written(line.index).size(), writtenBefore);
        const uint32_t received = port->framesReceived;
        host.Delivered(line.index, late);
        EXPECT_EQ(host.CompletionCount(two), 0);
        EXPECT_EQ(+port->framesReceived, received);
        EXPECT_EQ(second[0], kUntouched);

        controller.Reply(kReadFrame, {{10, Answer("0101OK0007FFFF")}});
        controller.Run(200);
        ASSERT_EQ(host.CompletionCount(two), 1);
        EXPECT_EQ(+two.status, 0);
        EXPECT_EQ(second[0], 7);
        EXPECT_EQ(second[1], 0xFFFF);
    }
}

// The end of an answer and its checksum digits: an ETX CR too early to
// carry digits before it, and digits that are not hexadecimal, are bad
// answers (320), never read before the buffer or taken loosely.
TEST(LinkFaults, BrokenEndsAndChecksums) {
    const std::string body = "0101OK1234ABCD";
    const std::string answers[] = {
        std::string("\x03\r") + "0101OK",
        std::string("\x02\x03\r") + "0101OK",
        std::string("\x03\r") + Answer(body),
        AnswerWithSum(body, "G0"),
        AnswerWithSum(body, "3G"),
        AnswerWithSum(body, " 0"),
        AnswerWithSum(body, "+0"),
        AnswerWithSum(body, "-0"),
        AnswerWithSum(body, "x3"),
        AnswerWithSum(body, std::string("\0\x30", 2)),
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(testing::PrintToString(answer));
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        host.HookTrace(line.index, 0);
        uint16_t values[2] = {kUntouched, kUntouched};
        RequestBlock read = WordRead(host, line, values, 2, 100);
        host.Submit(read);
        host.AdvanceClock(100);
        host.Delivered(line.index, answer);
        EXPECT_EQ(host.CompletionCount(read), 0);
        EXPECT_EQ(+line.record->status, 320);
        EXPECT_EQ(+line.record->rxLength, 0);
        EXPECT_EQ(host.TraceLabels().back(), "Bad Response");
        EXPECT_EQ(values[0], kUntouched);
    }
}

// Only a transmission sets rxLength; characters that arrive before the
// first one, in a record whose count the host left negative, are collected
// from the start of rxBuffer and never placed in front of it.
TEST(LinkFaults, NegativeCountBeforeTheFirstTransmission) {
    DriverHost host;
    OpenedPort opened = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+opened.status, 0);
    PortRecord* port = opened.record;
    std::memset(port->txBuffer, 'T', sizeof port->txBuffer);
    port->rxLength = -100;
    host.Delivered(opened.index, "ABCDEFGH");
    EXPECT_EQ(+port->rxLength, 8);
    EXPECT_EQ(std::string(port->rxBuffer, 8), "ABCDEFGH");
    EXPECT_EQ(std::string(port->txBuffer, sizeof port->txBuffer), std::string(sizeof port->txBuffer, 'T'));
}

// A member of a grouped read cancelled while the frame is in flight: the
// answer still carries its items, and every remaining request receives the
// values of its own registers.
TEST(LinkFaults, CancelInsideAGroupedRead) {
    const int cancelled[] = {0, 1, 2};
    for (int which : cancelled) {
        SCOPED_TRACE(which);
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        ScriptedController controller(host, line.index);
        uint16_t a[2] = {kUntouched, kUntouched}, b[1] = {kUntouched}, c[3] = {kUntouched, kUntouched, kUntouched};
        RequestBlock requests[3] = {
            WordRead(host, line, a, 2, 100),
            WordRead(host, line, b, 1, 300),
            WordRead(host, line, c, 3, 500),
        };
        controller.Reply(Frame("01010WRR06D0100,D0101,D0300,D0500,D0501,D0502"),
                         {{20, Answer("0101OK00A100A200B100C100C200C3")}}, [&host, &requests, which] {
                             requests[which].kind = 7;
                             host.Submit(requests[which]);
                         });
        for (RequestBlock& request : requests) host.Submit(request);
        controller.Run(200);
        ASSERT_TRUE(controller.RulesUsed());
        EXPECT_EQ(+requests[which].busy, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(host.CompletionCount(requests[i]), i == which ? 0 : 1) << "request " << i;
            if (i != which) {
                EXPECT_EQ(+requests[i].status, 0) << "request " << i;
            }
        }
        const uint16_t none = kUntouched;
        EXPECT_EQ(a[0], which == 0 ? none : 0x00A1);
        EXPECT_EQ(a[1], which == 0 ? none : 0x00A2);
        EXPECT_EQ(b[0], which == 1 ? none : 0x00B1);
        EXPECT_EQ(c[0], which == 2 ? none : 0x00C1);
        EXPECT_EQ(c[1], which == 2 ? none : 0x00C2);
        EXPECT_EQ(c[2], which == 2 ? none : 0x00C3);
        for (const RequestBlock& request : requests) ExpectSettledOnce(host, request, "grouped member");
        ExpectQueuesEmpty(line.record);
    }
}

// The acknowledgement of a write: "OK"; "ER" with the controller's code as
// one hexadecimal byte from the first two characters after it; neither
// marker: the answer cannot be used.
TEST(LinkFaults, WriteAcknowledgement) {
    struct Case {
        const char* answer;
        int32_t status;
        uint16_t hostError;
    };
    const Case cases[] = {
        {"0101OK", 0, 0},
        {"0101ER02", 258, 0x2008},
        {"0101ER03", 259, 0x2008},
        {"0101ER04", 260, 0x2001},
        {"0101ER06", 262, 0x2004},
        {"0101ER0a", 266, 8200},
        {"0101ER1", 257, 8200},
        {"0101ER", 256, 8200},
        {"0101ER0102", 257, 8200},
        {"0101ERZZ", 256, 8200},
        {"0101XX", 320, 0x2006},
        {"0101ER02OK", 258, 0x2008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        ScriptedController controller(host, line.index);
        controller.Reply(Frame("01010WWRD0200,02,1234FFFF"), {{10, Answer(c.answer)}});
        uint16_t values[2] = {0x1234, 0xFFFF};
        RequestBlock write = host.Request(5).Port(line.index).Unit(0).Data(values).DataType(1).Width(16).Count(2)
                                 .Address(200);
        host.Submit(write);
        controller.Run(200);
        ASSERT_TRUE(controller.RulesUsed());
        ASSERT_EQ(host.CompletionCount(write), 1);
        EXPECT_EQ(+write.status, +c.status);
        EXPECT_EQ(+write.hostError, +c.hostError);
    }
}

// A request that cannot be framed, or a probe whose channel check failed,
// never reaches the line: it completes with the status the frame builder
// left, once the port is ready to send, and the next frame goes out.
TEST(LinkFaults, RequestsThatAreNotWritten) {
    struct Case {
        const char* name;
        int16_t count;
        int16_t checkResult;
        int32_t status;
    };
    const Case cases[] = {
        {"WordCountAboveTheField", 100, 0, 15},
        {"ChannelCheckFailed", 0, 5, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        host.HookTrace(line.index, 0);
        hostemu::MemoryFaults faults;
        faults.checkResult = c.checkResult;
        hostemu::SetMemoryFaults(host.Channel(line.index), faults);
        uint16_t values[100] = {};
        RequestBlock* request;
        RequestBlock read = WordRead(host, line, values, c.count, 100);
        if (c.checkResult != 0) {
            request = &host.ProbeUnit(line.index, "1");
        } else {
            host.Submit(read);
            request = &read;
        }
        const uint32_t transmitted = line.record->framesTransmitted;
        host.AdvanceClock(1200);
        ASSERT_EQ(host.CompletionCount(*request), 1);
        EXPECT_EQ(+request->status, +c.status);
        EXPECT_TRUE(host.Written(line.index).empty());
        EXPECT_EQ(+line.record->framesTransmitted, transmitted);
        EXPECT_EQ(host.TraceLabels(), std::vector<std::string>{});
        EXPECT_EQ(+line.record->readyToSend, 1u);

        hostemu::SetMemoryFaults(host.Channel(line.index), hostemu::MemoryFaults());
        ScriptedController controller(host, line.index);
        controller.Reply(kReadFrame, {{10, Answer("0101OK1234ABCD")}});
        RequestBlock next = WordRead(host, line, values, 2, 100);
        host.Submit(next);
        controller.Run(200);
        ASSERT_EQ(host.CompletionCount(next), 1);
        EXPECT_EQ(+next.status, 0);
    }
}

}  // namespace
}  // namespace test
}  // namespace kaltry
