// The receive path through Driver: answers delivered in pieces, the check
// of their end and checksum, the decoding into the requests of the frame,
// and the ways an exchange ends on this path.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "driver/exchange_script.h"
#include "hostemu/channels.h"
#include "hostemu/memory_channel.h"
#include "host/region.h"
#include "hostemu/virtual_clock.h"

namespace kaltry {
namespace test {
namespace {

const std::string kReadFrame = Frame("01010WRDD0100,02");
const std::string kReadAnswer = Answer("0101OK1234ABCD");
constexpr uint16_t kUntouched = 0x5A5A;

std::string LowerSum(const std::string& text) {
    std::string digits = SumDigits(text);
    for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits;
}

// The checksum digits with the one at place replaced by a character that is
// no hexadecimal digit but has the digit's value in its low four bits ("P"
// to "_"): only a check of the character itself refuses it.
std::string LookalikeSum(const std::string& text, size_t place) {
    std::string digits = SumDigits(text);
    const char c = digits[place];
    const int value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    digits[place] = static_cast<char>(0x50 + value);
    return digits;
}

// The text in pieces of size characters (the last one may be shorter).
std::vector<std::string> Pieces(const std::string& text, size_t size) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    return pieces;
}

// An answer with an ETX that no CR follows before its marker.
const std::string kStrayEtxAnswer = Answer(
    "01\x03"
    "01OK1234ABCD");

struct AnswerCase {
    const char* name;
    std::vector<std::string> pieces;  // delivered one after the other
    int completesAtPiece;             // index of the piece that completes the read, -1: none
    int32_t status;                   // the read's status at completion
    uint16_t values[2];
    int32_t portStatus;               // after the last piece
    std::vector<std::string> traces;  // labels after the "Transmit"
};

std::ostream& operator<<(std::ostream& out, const AnswerCase& c) { return out << c.name; }

const AnswerCase kAnswerCases[] = {
    {"OnePiece", {kReadAnswer}, 0, 0, {0x1234, 0xABCD}, 0, {"OK RESPONSE"}},
    {"ThreePieces",
     {kReadAnswer.substr(0, 3), kReadAnswer.substr(3, 9), kReadAnswer.substr(12)},
     2,
     0,
     {0x1234, 0xABCD},
     0,
     {"OK RESPONSE"}},
    {"EtxBeforeItsCr",
     {kReadAnswer.substr(0, kReadAnswer.size() - 1), "\r"},
     1,
     0,
     {0x1234, 0xABCD},
     0,
     {"OK RESPONSE"}},
    {"TwoEtxCrPairs", {kReadAnswer + Answer("0101OK0000FFFF")}, 0, 0, {0x1234, 0xABCD}, 0, {"OK RESPONSE"}},
    {"LowerCaseChecksum",
     {AnswerWithSum("0101OKabcd1234", LowerSum("0101OKabcd1234"))},
     0,
     0,
     {0xABCD, 0x1234},
     0,
     {"OK RESPONSE"}},
    {"StrayCharacterBeforeStx", {"X" + kReadAnswer}, -1, 0, {kUntouched, kUntouched}, 320, {"Bad Response"}},
    {"WrongChecksum", {AnswerWithSum("0101OK1234ABCD", "31")}, -1, 0, {kUntouched, kUntouched}, 320, {"Bad Response"}},
    {"ChecksumHighDigitNotHex",
     {AnswerWithSum("0101OK1234ABCD", LookalikeSum("0101OK1234ABCD", 0))},
     -1,
     0,
     {kUntouched, kUntouched},
     320,
     {"Bad Response"}},
    {"ChecksumLowDigitNotHex",
     {AnswerWithSum("0101OK1234ABCD", LookalikeSum("0101OK1234ABCD", 1))},
     -1,
     0,
     {kUntouched, kUntouched},
     320,
     {"Bad Response"}},
    {"ErrorAnswerToAWordRead", {Answer("0101ER02")}, 0, 263, {kUntouched, kUntouched}, 263, {"OK RESPONSE"}},
    {"NoMarker", {Answer("0101XX1234ABCD")}, 0, 263, {kUntouched, kUntouched}, 263, {"OK RESPONSE"}},
    {"TooShortToDecide", {std::string("\x02") + "01\x03\r"}, -1, 0, {kUntouched, kUntouched}, 0, {}},
    {"OneCharacterAtATime",
     Pieces(kReadAnswer, 1),
     static_cast<int>(kReadAnswer.size()) - 1,
     0,
     {0x1234, 0xABCD},
     0,
     {"OK RESPONSE"}},
    {"PiecesOfSeven", Pieces(kReadAnswer, 7), 2, 0, {0x1234, 0xABCD}, 0, {"OK RESPONSE"}},
    {"PieceEndingInAStrayEtx",
     {kStrayEtxAnswer.substr(0, 4), kStrayEtxAnswer.substr(4)},
     1,
     0,
     {0x1234, 0xABCD},
     0,
     {"OK RESPONSE"}},
    {"StrayEtxOneCharacterAtATime",
     Pieces(kStrayEtxAnswer, 1),
     static_cast<int>(kStrayEtxAnswer.size()) - 1,
     0,
     {0x1234, 0xABCD},
     0,
     {"OK RESPONSE"}},
    {"EndAmongTheFirstCharactersToArrive",
     {std::string("\x02\x03\r"), "0101OK"},
     -1,
     0,
     {kUntouched, kUntouched},
     320,
     {"Bad Response"}},
    {"WrongChecksumInPieces",
     Pieces(AnswerWithSum("0101OK1234ABCD", "31"), 2),
     -1,
     0,
     {kUntouched, kUntouched},
     320,
     {"Bad Response"}},
};

class AnswerToAWordRead : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerToAWordRead, IsCheckedAndDecoded) {
    const AnswerCase& c = GetParam();
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    host.HookTrace(line.index, 0);
    uint16_t values[2] = {kUntouched, kUntouched};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    host.AdvanceClock(100);
    ASSERT_EQ(host.Written(line.index), std::vector<std::string>{kReadFrame});
    const uint32_t received = line.record->framesReceived;

    for (size_t i = 0; i < c.pieces.size(); ++i) {
        host.Delivered(line.index, c.pieces[i]);
        int expected = c.completesAtPiece >= 0 && static_cast<int>(i) >= c.completesAtPiece ? 1 : 0;
        EXPECT_EQ(host.CompletionCount(read), expected) << "after piece " << i;
    }
    if (c.completesAtPiece >= 0) {
        EXPECT_EQ(+read.status, +c.status);
        EXPECT_EQ(+line.record->framesReceived, received + 1);
        EXPECT_EQ(+line.record->readyToSend, 1u);
    } else {
        EXPECT_EQ(+read.busy, 1);
        EXPECT_EQ(+line.record->framesReceived, received);
        EXPECT_EQ(::QueueCount(&line.record->sentQueue), 1);
    }
    EXPECT_EQ(values[0], c.values[0]);
    EXPECT_EQ(values[1], c.values[1]);
    EXPECT_EQ(+line.record->status, c.portStatus);
    std::vector<std::string> labels = host.TraceLabels();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "Transmit");
    labels.erase(labels.begin());
    EXPECT_EQ(labels, c.traces);
    if (c.portStatus == 320) {
        EXPECT_EQ(+line.record->rxLength, 0) << "a bad answer is dropped";
        EXPECT_EQ(host.Traces().back().length, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AnswerToAWordRead, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& param) { return param.param.name; });

// A bad answer only records 320; the response timer still runs, and a
// retransmission answered well ends the exchange with success.
TEST(ReceivePath, BadAnswerLeavesTheEndToTheTimer) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    controller.Reply(kReadFrame, {{10, AnswerWithSum("0101OK1234ABCD", "00")}});
    controller.Reply(kReadFrame, {{10, kReadAnswer}});
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    controller.Run(200);
    EXPECT_EQ(+line.record->status, 320);
    hostemu::TimerState timer;
    ASSERT_TRUE(hostemu::TimerInfo(+line.record->responseTimer, &timer));
    EXPECT_TRUE(timer.armed);
    controller.Run(1200);
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 0);
    EXPECT_EQ(values[1], 0xABCD);
}

// A collection that starts again is checked from its start, whatever the
// check of the dropped one left: a bad answer that arrived in pieces is
// dropped, and the retransmission's answer, in pieces and shorter than the
// dropped one or whole, completes the read.
TEST(ReceivePath, AnswerInPiecesAfterADroppedOne) {
    for (size_t size : {size_t{2}, kReadAnswer.size()}) {
        SCOPED_TRACE("the second answer in pieces of " + std::to_string(size));
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        ScriptedController controller(host, line.index);
        std::vector<Piece> bad;
        for (const std::string& piece : Pieces(AnswerWithSum("0101OK1234ABCD0000", "00"), 3)) bad.push_back({1, piece});
        std::vector<Piece> good;
        for (const std::string& piece : Pieces(kReadAnswer, size)) good.push_back({1, piece});
        controller.Reply(kReadFrame, bad);
        controller.Reply(kReadFrame, good);
        uint16_t values[2] = {};
        RequestBlock read = WordRead(host, line, values, 2, 100);
        host.Submit(read);
        controller.Run(300);
        EXPECT_EQ(+line.record->status, 320);
        EXPECT_EQ(host.CompletionCount(read), 0);
        controller.Run(1500);
        ASSERT_EQ(host.CompletionCount(read), 1);
        EXPECT_EQ(+read.status, 0);
        EXPECT_EQ(values[0], 0x1234);
        EXPECT_EQ(values[1], 0xABCD);
    }
}

// Three small word reads for one station go out as one grouped frame; the
// answer's values are handed out in the order of the frame's items, or the
// whole frame fails when their number is not the frame's.
struct GroupCase {
    const char* name;
    std::string data;
    int32_t status;
};

TEST(ReceivePath, GroupedReadValues) {
    const GroupCase cases[] = {
        {"SixValues", "000100020003000400050006", 0},
        {"FiveValues", "00010002000300040005", 263},
        {"SevenValues", "0001000200030004000500060007", 263},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        ScriptedController controller(host, line.index);
        controller.Reply(Frame("01010WRR06D0100,D0101,D0300,D0500,D0501,D0502"), {{10, Answer("0101OK" + c.data)}});
        uint16_t a[2] = {kUntouched, kUntouched}, b[1] = {kUntouched}, cc[3] = {kUntouched, kUntouched, kUntouched};
        RequestBlock ra = WordRead(host, line, a, 2, 100);
        RequestBlock rb = WordRead(host, line, b, 1, 300);
        RequestBlock rc = WordRead(host, line, cc, 3, 500);
        host.ClearCompletions();
        host.Submit(ra);
        host.Submit(rb);
        host.Submit(rc);
        controller.Run(200);
        ASSERT_TRUE(controller.RulesUsed()) << "frames written: " << controller.Frames().size();
        EXPECT_EQ(+line.record->groupCount, 6);
        EXPECT_EQ(host.CompletionOrder(), (std::vector<RequestBlock*>{&ra, &rb, &rc}));
        for (RequestBlock* r : {&ra, &rb, &rc}) {
            ASSERT_EQ(host.CompletionCount(*r), 1);
            EXPECT_EQ(+r->status, +c.status);
            ExpectSettledOnce(host, *r, c.name);
        }
        ExpectQueuesEmpty(line.record);
        if (c.status == 0) {
            EXPECT_EQ(a[0], 1);
            EXPECT_EQ(a[1], 2);
            EXPECT_EQ(b[0], 3);
            EXPECT_EQ(cc[0], 4);
            EXPECT_EQ(cc[1], 5);
            EXPECT_EQ(cc[2], 6);
        } else {
            EXPECT_EQ(a[0], kUntouched);
            EXPECT_EQ(b[0], kUntouched);
            EXPECT_EQ(cc[2], kUntouched);
        }
    }
}

// A channel read that fails drops what was collected and records 320;
// the exchange waits for the response timer.
TEST(ReceivePath, FailedChannelRead) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    host.HookTrace(line.index, 0);
    uint16_t values[2] = {kUntouched, kUntouched};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    host.AdvanceClock(100);
    host.Delivered(line.index, kReadAnswer.substr(0, 6));
    ASSERT_EQ(+line.record->rxLength, 6);
    hostemu::MemoryFaults faults;
    faults.readError = 31;
    hostemu::SetMemoryFaults(host.Channel(line.index), faults);
    host.Delivered(line.index, kReadAnswer.substr(6));
    EXPECT_EQ(+line.record->rxLength, 0);
    EXPECT_EQ(+line.record->status, 320);
    EXPECT_EQ(host.TraceLabels().back(), "Bad Response");
    EXPECT_EQ(host.CompletionCount(read), 0);
    hostemu::TimerState timer;
    ASSERT_TRUE(hostemu::TimerInfo(+line.record->responseTimer, &timer));
    EXPECT_TRUE(timer.armed);
}

// Bit reads: the bits of the answer land in data; "ER" fails the read.
TEST(ReceivePath, BitRead) {
    struct Case {
        const char* answer;
        int32_t status;
        uint16_t value;
    };
    const Case cases[] = {
        {"0101OK1011000000000000", 0, 0x000D},
        {"0101OK0000000000000001", 0, 0x8000},
        {"0101ER02", 263, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        DriverHost host;
        ExchangePort line = OpenWithUnits(host, {"1"});
        ScriptedController controller(host, line.index);
        controller.Reply(Frame("01010BRDI0005,016"), {{10, Answer(c.answer)}});
        uint16_t bits[2] = {kUntouched, kUntouched};
        RequestBlock read =
            host.Request(4).Port(line.index).Unit(0).Data(bits).DataType(0).Width(1).Count(16).Address(5);
        host.Submit(read);
        controller.Run(200);
        ASSERT_TRUE(controller.RulesUsed());
        ASSERT_EQ(host.CompletionCount(read), 1);
        EXPECT_EQ(+read.status, +c.status);
        EXPECT_EQ(bits[0], c.value);
        EXPECT_EQ(bits[1], kUntouched) << "nothing past the request's values";
    }
}

// A text read: the text after "OK", without the checksum, then the zero
// bytes of the cleared 40-byte area.
TEST(ReceivePath, TextRead) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    controller.Reply(Frame("01010INF6"), {{10, Answer("0101OKABC-123 V2")}});
    char text[40];
    std::memset(text, 0xEE, sizeof text);
    RequestBlock read = TextRead(host, line, text);
    host.Submit(read);
    controller.Run(200);
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 0);
    char expected[40] = "ABC-123 V2";
    EXPECT_EQ(std::memcmp(text, expected, sizeof text), 0);
}

// 600 characters without an end fill rxBuffer: further receive events ask
// the channel for nothing, and the next retry starts the collection again.
TEST(ReceivePath, SixHundredCharactersWithoutAnEnd) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    controller.Reply(kReadFrame, {{10, std::string(600, 'A')}, {10, "BBBB"}});
    controller.Reply(kReadFrame, {{10, kReadAnswer}});
    host.Submit(read);
    controller.Run(130);
    EXPECT_EQ(+line.record->rxLength, 600);
    EXPECT_EQ(hostemu::MemoryPending(host.Channel(line.index)), 4) << "asked for 0 characters";
    EXPECT_EQ(+line.record->status, 0);
    EXPECT_EQ(host.CompletionCount(read), 0);
    host.Delivered(line.index, "");
    EXPECT_EQ(hostemu::MemoryPending(host.Channel(line.index)), 4);
    EXPECT_EQ(+line.record->rxLength, 600);

    // The host drops what is left on the line; the retry clears the buffer
    // and the retransmission is answered.
    hostemu::MemoryClearInbound(host.Channel(line.index));
    controller.Run(975);
    EXPECT_EQ(+line.record->rxLength, 0);
    EXPECT_EQ(host.CompletionCount(read), 0);
    controller.Run(300);
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 0);
    EXPECT_EQ(values[0], 0x1234);
}

// A channel kind that claims one character more than it was asked for.
struct Greedy {
    static ChannelHandle handle;
    static int reads;
    static std::vector<std::string> writes;
    static bool Serves(const char* name) { return std::strcmp(name, "GREEDY1") == 0; }
    static int16_t Open(const char*, const void*, ChannelHandle h, void** context) {
        handle = h;
        *context = &handle;
        return 0;
    }
    static void Close(void*) {}
    static int16_t Check(void*) { return 0; }
    static int16_t Read(void*, char* destination, int16_t* count) {
        ++reads;
        for (int16_t i = 0; i < *count; ++i) destination[i] = 'A';
        *count = static_cast<int16_t>(*count + 1);
        return 0;
    }
    static int16_t Write(void*, const char* frame, int16_t length) {
        writes.emplace_back(frame, static_cast<size_t>(length));
        return length;
    }
};
ChannelHandle Greedy::handle = -1;
int Greedy::reads = 0;
std::vector<std::string> Greedy::writes;

const hostemu::ChannelKind kGreedyKind = {"greedy",      &Greedy::Serves, &Greedy::Open, &Greedy::Close, &Greedy::Check,
                                          &Greedy::Read, &Greedy::Write,  nullptr,       nullptr};

TEST(ReceivePath, ChannelHandingOverMoreThanAskedEndsWithOverflow) {
    DriverHost host;
    Greedy::reads = 0;
    Greedy::writes.clear();
    ASSERT_TRUE(hostemu::RegisterChannelKind(&kGreedyKind));
    // Registered kinds outlive the emulation's reset.
    struct Unregister {
        ~Unregister() { hostemu::UnregisterChannelKind(&kGreedyKind); }
    } unregister;
    PortOptions options;
    options.addMemoryChannel = false;
    OpenedPort opened = host.OpenPort("GREEDY1", 2, options);
    ASSERT_EQ(+opened.status, 0);
    PortRecord* port = opened.record;
    RequestBlock& probe = host.ProbeUnit(opened.index, "1");
    host.AdvanceClock(1100);
    ASSERT_EQ(Greedy::writes, std::vector<std::string>{ProbeFrame("01")});
    // The transmission read the channel once before its write.
    const int readsBefore = Greedy::reads;

    ASSERT_TRUE(hostemu::NotifyReceiver(Greedy::handle));
    EXPECT_EQ(Greedy::reads, readsBefore + 1);
    ASSERT_EQ(host.CompletionCount(probe), 1);
    EXPECT_EQ(+probe.status, 325);
    EXPECT_EQ(+probe.hostError, 0x2008);
    EXPECT_EQ(+port->rxLength, 0);
    EXPECT_EQ(+port->readyToSend, 1u);
    hostemu::TimerState timer;
    ASSERT_TRUE(hostemu::TimerInfo(+port->responseTimer, &timer));
    EXPECT_FALSE(timer.armed);
}

// After a short write the next receive event ends the frame with 10. The
// characters are read and thrown away: left in the channel they would pass
// for the answer to the next frame. The next request goes out at the next
// tick.
TEST(ReceivePath, CharactersWhileTheWriteWasShort) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    hostemu::MemoryChannel* channel = host.Channel(line.index);
    hostemu::MemoryFaults faults;
    faults.shortWrite = 7;
    hostemu::SetMemoryFaults(channel, faults);
    uint16_t values[2] = {};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    host.AdvanceClock(100);
    ASSERT_EQ(+line.record->status, 10);
    int readsBefore = hostemu::MemoryStats(channel).reads;

    host.Delivered(line.index, kReadAnswer);
    ASSERT_EQ(host.CompletionCount(read), 1);
    EXPECT_EQ(+read.status, 10);
    EXPECT_EQ(+read.hostError, 0x4015);
    EXPECT_GT(hostemu::MemoryStats(channel).reads, readsBefore);
    EXPECT_EQ(hostemu::MemoryPending(channel), 0);
    EXPECT_EQ(+line.record->rxLength, 0);
    EXPECT_EQ(+line.record->readyToSend, 1u);
    hostemu::TimerState timer;
    ASSERT_TRUE(hostemu::TimerInfo(+line.record->responseTimer, &timer));
    EXPECT_FALSE(timer.armed);

    hostemu::SetMemoryFaults(channel, hostemu::MemoryFaults());
    hostemu::MemoryClearInbound(channel);
    host.ClearWritten(line.index);
    uint16_t more[8] = {};
    RequestBlock next = WordRead(host, line, more, 8, 200);
    host.Submit(next);
    host.AdvanceClock(100);
    EXPECT_EQ(host.Written(line.index), std::vector<std::string>{Frame("01010WRDD0200,08")});
}

// An answer that arrives after its frame completed with 21 and before the
// next frame is built is taken as good and finds no request to complete.
TEST(ReceivePath, LateAnswerAfterNoResponse) {
    DriverHost host;
    ExchangePort line = OpenWithUnits(host, {"1"});
    ScriptedController controller(host, line.index);
    uint16_t values[2] = {kUntouched, kUntouched};
    RequestBlock read = WordRead(host, line, values, 2, 100);
    host.Submit(read);
    controller.Run(3400);
    ASSERT_EQ(host.CompletionCount(read), 1);
    ASSERT_EQ(+read.status, 21);
    const uint32_t received = line.record->framesReceived;
    const int completions = host.CompletionCount();

    host.Delivered(line.index, kReadAnswer);
    EXPECT_EQ(+line.record->framesReceived, received + 1);
    EXPECT_EQ(+line.record->status, 0);
    EXPECT_EQ(host.CompletionCount(), completions);
    EXPECT_EQ(values[0], kUntouched);
}

// Kind 8 reads the channel on the caller's thread: with nothing to read the
// port does not change; with an answer waiting it ends the exchange. The
// request itself is never completed.
TEST(ReceivePath, PolledReceive) {
    DriverHostOptions options;
    options.parameters = "[Kaltry]\nExtraDebug=1\n";
    DriverHost host(options);
    host.InfoBlock()->polledReceive = 1;
    OpenedPort opened = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+opened.status, 0);
    EXPECT_FALSE(hostemu::MemoryReceiverInstalled(+opened.channel));
    PortRecord* port = opened.record;
    host.HookTrace(opened.index, 0);
    RequestBlock& probe = host.ProbeUnit(opened.index, "1");
    host.AdvanceClock(1100);
    ASSERT_EQ(host.Written(opened.index), std::vector<std::string>{ProbeFrame("01")});
    host.ClearTraces();

    PortRecord before;
    std::memcpy(&before, port, sizeof before);
    RequestBlock poll = host.Request(8).Port(opened.index);
    host.Submit(poll);
    EXPECT_EQ(+poll.busy, 0);
    EXPECT_EQ(host.CompletionCount(poll), 0);
    EXPECT_EQ(std::memcmp(&before, port, sizeof before), 0) << "nothing to read changes nothing";
    EXPECT_EQ(host.TraceLabels(), std::vector<std::string>{"Raw Response"});

    hostemu::MemoryPush(opened.channel, ProbeAnswer());
    host.Submit(poll);
    EXPECT_EQ(+poll.busy, 0);
    EXPECT_EQ(host.CompletionCount(poll), 0);
    ASSERT_EQ(host.CompletionCount(probe), 1);
    EXPECT_EQ(+probe.status, 0);
    EXPECT_EQ(+port->receiveInterrupts, 0u) << "kind 8 is not a receive interrupt";
}

}  // namespace
}  // namespace test
}  // namespace kaltry
