// The monitor's reading of frames whose bytes are known: the worked frames
// of docs/kaltry-command.md (written here with their checksums as
// literals), and answers that the simulator's own encoder writes. A codec
// or parser that read them wrongly fails here, whatever it writes itself.
#include <gtest/gtest.h>

#include <cstring>

#include "monitor/frame_info.h"
#include "monitor_support.h"
#include "sim/answer.h"
#include "sim/serve.h"
#include "sim/station.h"

namespace kaltry::monitor {
// Compares the monitor's reading of known frames with fields and values written out by hand, and
// with what a simulated station holds. Commands go straight to ClassifySegment, while answers go
// through Cut() and Track() behind their command, because an answer carries no register addresses
// of its own. The comparison and the printer stand in the monitor's namespace so that GoogleTest
// finds them by argument-dependent lookup when it compares lists of values.
inline bool operator==(const RegisterValue& a, const RegisterValue& b) {
    return a.area == b.area && a.address == b.address && a.value == b.value;
}
// Without this a failed comparison would show the raw bytes of the struct.
inline void PrintTo(const RegisterValue& v, std::ostream* out) { *out << v.area << v.address << "=" << v.value; }
}  // namespace kaltry::monitor

namespace {

using kaltry::monitor::ClassifySegment;
using kaltry::monitor::FrameClass;
using kaltry::monitor::FrameInfo;
using kaltry::monitor::RegisterValue;
using kaltry::monitor::Segment;
using kaltry::monitor::SegmentKind;
using monitortest::Burst;
using monitortest::Cut;
using monitortest::Track;

// The checksum is taken as given and never worked out here, so a wrong one can be written as well.
// It covers the body without the STX: 0101OK adds up to 348, or 0x15C, which gives 5C.
std::string Wire(const std::string& body, const char* sum) { return "\x02" + body + sum + "\x03\r"; }

// Skips the framer: the bytes are declared a whole frame, and only their classification is under
// test.
FrameInfo Read(const std::string& bytes) {
    Segment segment;
    segment.kind = SegmentKind::kFrame;
    segment.bytes = bytes;
    return ClassifySegment(segment);
}

struct CommandCase {
    std::string bytes;
    int station;
    const char* command;
    int address;  // single forms
    int count;    // registers, or items
};

TEST(WorkedFrames, CommandsAreReadWithTheirFields) {
    // The station is read as hexadecimal, in lower case too: 0a is station 10. Addresses and
    // counts are decimal, so 016 is 16 items.
    const CommandCase cases[] = {
        {Wire("01010WRDD0100,02", "72"), 1, "WRD", 100, 2},
        {Wire("01010BRDI0001,016", "97"), 1, "BRD", 1, 16},
        {Wire("01010BRDI0000,001", "90"), 1, "BRD", 0, 1},
        {Wire("02010WWRD0200,02,1234FFFF", "95"), 2, "WWR", 200, 2},
        {Wire("01010BWRI0010,005,10110", "C7"), 1, "BWR", 10, 5},
        {Wire("01010WRR03D0100,D0101,D0300", "BA"), 1, "WRR", 0, 3},
        {Wire("01010WRR02D0100,D0101", "86"), 1, "WRR", 0, 2},
        {Wire("01010WRW03D0100,00FF,D0500,0001,D0501,0002", "B8"), 1, "WRW", 0, 3},
        {Wire("01010INF6", "05"), 1, "INF", 0, 0},
        {Wire("05010WRDD0003,01", "77"), 5, "WRD", 3, 1},
        {Wire("0a010WRDD0000,01", "A0"), 10, "WRD", 0, 1},
    };
    for (const CommandCase& c : cases) {
        // Names the case by its body: the five characters left out are the STX, two checksum
        // digits, ETX and CR.
        SCOPED_TRACE(c.bytes.substr(1, c.bytes.size() - 5));
        const FrameInfo info = Read(c.bytes);
        EXPECT_EQ(info.cls, FrameClass::kCommand);
        EXPECT_TRUE(info.checksumOk);
        EXPECT_EQ(info.station, c.station);
        EXPECT_STREQ(info.name, c.command);
        EXPECT_EQ(info.commandCode, 0);
        EXPECT_EQ(info.command.count, c.count);
        // Leaves out WRR and WRW, the two names with R second and no D third. They carry a list of
        // registers instead of one start address, and the 0 in their rows is only a filler.
        if (c.command[1] != 'R' || c.command[2] == 'D') {
            EXPECT_EQ(info.command.address, c.address);
        }
    }
    // One digit off: the checksum does not hold.
    const FrameInfo bad = Read(Wire("01010WRDD0100,02", "73"));
    // A wrong checksum does not keep the frame from being recognised as a command.
    EXPECT_EQ(bad.cls, FrameClass::kCommand);
    EXPECT_FALSE(bad.checksumOk);
    // This is the sum worked out from the body, not the 73 that was received.
    EXPECT_EQ(bad.checksumSum, 0x72);
}

// One command, its answer and what the exchange must show. The code is the number after ER, or -1
// when the answer is OK.
struct AnswerCase {
    std::string command;
    std::string answer;
    const char* outcome;
    int code;
    std::vector<RegisterValue> values;
};

TEST(WorkedFrames, AnswersGiveTheValuesOfTheirCommands) {
    std::vector<RegisterValue> bits;
    const char* text = "1011000000000000";
    // One character for each bit, counting up from the start address: I5, I7 and I8 are 1, and the
    // rest up to I20 are 0.
    for (int i = 0; i < 16; ++i) bits.push_back(RegisterValue{'I', 5 + i, text[i] - '0'});
    // For reads the values come from the answer, paired with the command's addresses in order. For
    // writes the answer is a bare OK, so the values expected are those the command carried.
    // Lower-case abcd must read as 0xABCD.
    const AnswerCase cases[] = {
        {Wire("01010WRDD0100,02", "72"),
         Wire("0101OK1234ABCD", "30"),
         "ok",
         -1,
         {{'D', 100, 0x1234}, {'D', 101, 0xABCD}}},
        {Wire("01010WRR03D0100,D0101,D0300", "BA"),
         Wire("0101OK00070008FFFF", "03"),
         "ok",
         -1,
         {{'D', 100, 7}, {'D', 101, 8}, {'D', 300, 0xFFFF}}},
        {monitortest::Framed("01010WRDD0100,01"), Wire("0101OKabcd", "E6"), "ok", -1, {{'D', 100, 0xABCD}}},
        {monitortest::Framed("01010BRDI0005,016"), Wire("0101OK1011000000000000", "5F"), "ok", -1, bits},
        {Wire("02010WWRD0200,02,1234FFFF", "95"),
         Wire("0201OK", "5D"),
         "ok",
         -1,
         {{'D', 200, 0x1234}, {'D', 201, 0xFFFF}}},
        {Wire("01010BWRI0010,005,10110", "C7"),
         Wire("0101OK", "5C"),
         "ok",
         -1,
         {{'I', 10, 1}, {'I', 11, 0}, {'I', 12, 1}, {'I', 13, 1}, {'I', 14, 0}}},
        {Wire("01010WRDD0100,02", "72"), Wire("0101ER02", "BB"), "er", 2, {}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.command.substr(1, c.command.size() - 5) + " / " + c.answer.substr(1, c.answer.size() - 5));
        monitortest::Tracked t = Track(Cut({{0, c.command}, {50000, c.answer}}));
        ASSERT_EQ(t.exchanges.size(), 1u);
        EXPECT_EQ(t.exchanges[0].outcome, c.outcome);
        EXPECT_EQ(t.exchanges[0].code, c.code);
        EXPECT_EQ(t.exchanges[0].values, c.values);
    }
}

// Answers as the simulator writes them, to commands the driver's encoder
// composes: the values the monitor shows are those the station holds.
TEST(WorkedFrames, AnswersOfTheSimulatorsEncoder) {
    kaltry::sim::Station station;
    kaltry::sim::InitStation(station, 7);
    kaltry::sim::FillPattern(station);
    // The last command asks for two words from D9999, so its second would be D10000, more than a
    // four-digit address can name.
    const std::string commands[] = {"07010WRDD0100,04", "07010WRR03D0010,D0020,D0030", "07010BRDI0030,016",
                                    "07010WRDD9999,02"};
    for (const std::string& body : commands) {
        SCOPED_TRACE(body);
        const std::string command = monitortest::Framed(body);
        kaltry::sim::Command parsed;
        // The parser takes the command from its name on, so the first five characters, 07010, are
        // skipped.
        ASSERT_EQ(kaltry::sim::ParseCommand(body.c_str() + 5, static_cast<int>(body.size()) - 5, &parsed), 0);
        kaltry::sim::AnswerBody answerBody{};
        kaltry::sim::ServeCommand(station, parsed, &answerBody);
        char out[kaltry::sim::kAnswerFrameLimit];
        const int length = kaltry::sim::ComposeAnswer(7, answerBody, kaltry::sim::AnswerShape{}, out, sizeof out);
        // Must hold before the length is cast to size_t, where a negative one would become huge.
        ASSERT_GT(length, 0);
        monitortest::Tracked t = Track(Cut({{0, command}, {40000, std::string(out, static_cast<size_t>(length))}}));
        ASSERT_EQ(t.exchanges.size(), 1u);
        const auto& record = t.exchanges[0];
        // The simulator decides which branch applies; the monitor has to report the same outcome
        // and, for an error, the same code.
        if (!answerBody.ok) {
            EXPECT_EQ(record.outcome, "er");
            EXPECT_EQ(record.code, answerBody.code);
            continue;
        }
        EXPECT_EQ(record.outcome, "ok");
        // An empty list would let the loop below pass without comparing anything.
        ASSERT_FALSE(record.values.empty());
        for (const RegisterValue& v : record.values) {
            const int held = v.area == 'D' ? station.words[v.address] : station.bits[v.address];
            EXPECT_EQ(v.value, held) << v.area << v.address;
        }
    }
}

// The same encoder's faults: a bad checksum is flagged and answers
// nothing; a stray character before the STX is garbage of its own.
TEST(WorkedFrames, FaultyAnswersOfTheSimulatorsEncoder) {
    kaltry::sim::AnswerBody body{};
    body.ok = true;
    // Copies the four digits without a terminator; dataLength tells how many count.
    std::memcpy(body.data, "1234", 4);
    body.dataLength = 4;
    char out[kaltry::sim::kAnswerFrameLimit];
    const std::string command = monitortest::Framed("01010WRDD0100,01");
    const int bad = kaltry::sim::ComposeAnswer(1, body, kaltry::sim::AnswerShape{true, false, 0}, out, sizeof out);
    monitortest::Tracked t = Track(Cut({{0, command}, {20000, std::string(out, static_cast<size_t>(bad))}}));
    ASSERT_EQ(t.exchanges.size(), 1u);
    // The damaged answer leaves the command open, and it ends as a time-out when the tracking is
    // finished, with badChecksum telling it from plain silence.
    EXPECT_EQ(t.exchanges[0].outcome, "timeout");
    EXPECT_TRUE(t.exchanges[0].badChecksum);
    EXPECT_EQ(t.tracker.stations[1].badChecksums, 1);

    // The same body with a ~ ahead of the STX and a good checksum this time.
    const int stray = kaltry::sim::ComposeAnswer(1, body, kaltry::sim::AnswerShape{false, true, '~'}, out, sizeof out);
    t = Track(Cut({{0, command}, {20000, std::string(out, static_cast<size_t>(stray))}}));
    ASSERT_EQ(t.exchanges.size(), 1u);
    EXPECT_EQ(t.exchanges[0].outcome, "ok");
    // The framer cuts the ~ off as a segment of its own, so it is counted for the line while the
    // frame behind it still answers the command.
    EXPECT_EQ(t.tracker.line.garbage, 1);
    EXPECT_EQ(t.exchanges[0].values, (std::vector<RegisterValue>{{'D', 100, 0x1234}}));
}

}  // namespace
