// Every command's answer, byte for byte.
#include <gtest/gtest.h>

#include "sim/line.h"
#include "sim_support.h"

namespace {

using namespace kaltry::sim;
using simtest::Exchange;
using simtest::Framed;

// Fixed frames as a host writes them, checksums included.
struct LiteralCase {
    // Goes into SCOPED_TRACE, so a failure inside the shared loop tells which case it belongs to.
    const char* name;
    // The whole frame: STX, body, two checksum digits, ETX, CR. The digits are the low byte of the
    // sum of the body's characters, in hexadecimal: 01010INF6 adds up to 0x205, which gives 05.
    std::string command;
    std::string answer;
};

// Station 1 carries known words, bits and text, stations 5 and 10 one word each, and station 2 is
// there to be written to.
class LiteralAnswers : public ::testing::Test {
protected:
    // The table test calls this again between cases, so it has to start from InitLine and look the
    // stations up only after that.
    void SetUp() override {
        InitLine(line, simtest::Config({1, 2, 5, 10}));
        Station& one = *FindStation(line, 1);
        one.words[100] = 0x1234;
        one.words[101] = 0xABCD;
        one.words[300] = 0xFFFF;
        const char bits[] = "1011000000000000";
        // Fills bits 5 to 20, exactly the span that I0005,016 reads; the ones land on bits 5, 7
        // and 8.
        for (int i = 0; i < 16; ++i) one.bits[5 + i] = bits[i] == '1';
        SetInfo(one, "ABC-123 V2");
        FindStation(line, 5)->words[3] = 0x0042;
        FindStation(line, 10)->words[0] = 0xBEEF;
    }
    Line line;
};

TEST_F(LiteralAnswers, EachCommandAnswersWithItsDataAndChecksum) {
    // The literals are split after \x02 because a hexadecimal escape takes in every hex digit that
    // follows: "\x0201" would be read as a single escape.
    const LiteralCase cases[] = {
        {"word read", "\x02" "01010WRDD0100,02" "72\x03\r", "\x02" "0101OK1234ABCD" "30\x03\r"},
        {"bit read", "\x02" "01010BRDI0005,016" "9B\x03\r", "\x02" "0101OK1011000000000000" "5F\x03\r"},
        {"information", "\x02" "01010INF6" "05\x03\r", "\x02" "0101OKABC-123 V2" "8D\x03\r"},
        {"word write", "\x02" "02010WWRD0200,02,1234FFFF" "95\x03\r", "\x02" "0201OK" "5D\x03\r"},
        {"bit write", "\x02" "01010BWRI0010,005,10110" "C7\x03\r", "\x02" "0101OK" "5C\x03\r"},
        {"random write", "\x02" "01010WRW03D0100,00FF,D0500,0001,D0501,0002" "B8\x03\r", "\x02" "0101OK" "5C\x03\r"},
        {"unit probe", "\x02" "05010WRDD0003,01" "77\x03\r", "\x02" "0501OK0042" "26\x03\r"},
        {"lower-case station", "\x02" "0a010WRDD0000,01" "A0\x03\r", "\x02" "0A01OKBEEF" "7E\x03\r"},
        {"unknown command", "\x02" "01010XYZ" "FD\x03\r", "\x02" "0101ER02" "BB\x03\r"},
    };
    // The random write puts 00FF into word 100, where the word read expects 1234. Rebuilding the
    // line each time keeps the cases independent of their order.
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // fresh registers for each case
        EXPECT_EQ(Exchange(line, c.command), c.answer);
    }
}

// Words 100 and 101 get new values, while word 300 keeps the FFFF from SetUp.
TEST_F(LiteralAnswers, RandomReadGivesTheItemsInFrameOrder) {
    FindStation(line, 1)->words[100] = 0x0007;
    FindStation(line, 1)->words[101] = 0x0008;
    EXPECT_EQ(Exchange(line, "\x02" "01010WRR03D0100,D0101,D0300" "BA\x03\r"), "\x02" "0101OK00070008FFFF" "03\x03\r");
    // Items in any order, repeated items too.
    EXPECT_EQ(Exchange(line, Framed("01010WRR03D0300,D0100,D0300")), Framed("0101OKFFFF0007FFFF"));
}

TEST_F(LiteralAnswers, BitReadServesTheAddressItIsSent) {
    // Address 0001 is bit 1, whatever the host meant by it.
    Station& one = *FindStation(line, 1);
    // Clears bits 0 to 15, and with them the fixture's ones at 5, 7 and 8. The read below reaches
    // bit 16, which SetUp has already left at 0.
    for (int i = 0; i < 16; ++i) one.bits[i] = 0;
    one.bits[0] = 1;
    one.bits[1] = 1;
    one.bits[3] = 1;
    // Starting at bit 1 the answer opens with bits 1, 2, 3 = 1, 0, 1. An address taken one too low
    // would open with bits 0, 1, 2 = 1, 1, 0.
    EXPECT_EQ(Exchange(line, "\x02" "01010BRDI0001,016" "97\x03\r"), Framed("0101OK1010000000000000"));
    EXPECT_EQ(Exchange(line, "\x02" "01010BRDI0000,001" "90\x03\r"), Framed("0101OK1"));
}

TEST_F(LiteralAnswers, LowerCaseChecksumDigitsAreAccepted) {
    // STX plus 16 body characters put the checksum at index 17; its digits A0 are replaced by a0.
    EXPECT_EQ(Exchange(line, Framed("0a010WRDD0000,01").replace(17, 2, "a0")), Framed("0A01OKBEEF"));
}

// 999 bits and 99 words are the largest counts that the three-digit and two-digit count fields can
// carry.
TEST(Answers, LongestReadsFitWhole) {
    Line line;
    InitLine(line, simtest::Config());
    Station& one = *FindStation(line, 1);
    for (int i = 0; i < kBitCount; ++i) one.bits[i] = (i % 2);
    for (int i = 0; i < kWordCount; ++i) one.words[i] = static_cast<uint16_t>(i);
    std::string bits;
    for (int i = 0; i < 999; ++i) bits += (9000 + i) % 2 ? '1' : '0';
    EXPECT_EQ(Exchange(line, Framed("01010BRDI9000,999")), Framed("0101OK" + bits));
    std::string words;
    char hex[5];
    for (int i = 0; i < 99; ++i) {
        // Word i holds i, so the first value is 9901 = 26AD and the last, from word 9999, is 270F.
        // Four digits and the terminator fill hex exactly.
        std::snprintf(hex, sizeof hex, "%04X", 9901 + i);
        words += hex;
    }
    EXPECT_EQ(Exchange(line, Framed("01010WRDD9901,99")), Framed("0101OK" + words));
}

// Malformed commands: the code of the "ER" answer.
struct ErrorCase {
    const char* body;  // after the station
    int code;
};

// Data of the right length with a bad digit gives kCodeData (12G4), data of the wrong length gives
// kCodeFormat (1234 for two words).
TEST(Answers, MalformedCommandsAnswerTheirErrorCode) {
    const ErrorCase cases[] = {
        {"011WRDD0100,02", kCodeFormat},        // not "010"
        {"010", kCodeCommand},                   // no command
        {"010WRX", kCodeCommand},
        {"010WRDD0100,00", kCodeFormat},        // count 0
        {"010WRDD0100,2", kCodeFormat},         // short count
        {"010WRDD0100,021", kCodeFormat},       // long count
        {"010WRDD01x0,02", kCodeFormat},
        {"010WRDD0100;02", kCodeFormat},
        {"010WRDI0100,02", kCodeRange},         // words live in D
        {"010BRDD0100,002", kCodeRange},        // bits live in I
        {"010WRDD9999,02", kCodeRange},         // past the end
        {"010BRDI9990,011", kCodeRange},
        {"010BWRI0010,005,10120", kCodeData},
        {"010BWRI0010,005,1011", kCodeFormat},  // one bit short
        {"010BWRI0010,005;10110", kCodeFormat},
        {"010WWRD0100,01,12G4", kCodeData},
        {"010WWRD0100,02,1234", kCodeFormat},
        {"010WWRD9999,02,12341234", kCodeRange},
        {"010WRR02D0100", kCodeFormat},         // one item short
        {"010WRR01D0100,", kCodeFormat},
        {"010WRR02D0100;D0101", kCodeFormat},
        {"010WRR01I0100", kCodeRange},
        {"010WRR00", kCodeFormat},
        {"010WRW01D0100,12X4", kCodeData},
        {"010WRW01D0100;1234", kCodeFormat},
        {"010WRW02D0100,1234", kCodeFormat},
        {"010INF7", kCodeFormat},
        {"010INF", kCodeFormat},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.body);
        Line line;
        InitLine(line, simtest::Config());
        char code[8];
        std::snprintf(code, sizeof code, "ER%02X", c.code);
        EXPECT_EQ(Exchange(line, Framed(std::string("01") + c.body)), Framed(std::string("0101") + code));
    }
}

TEST(Answers, BadChecksumAnswersCode01AndChangesNothing) {
    Line line;
    InitLine(line, simtest::Config());
    std::string frame = Framed("01010WWRD0100,01,1234");
    // Behind the last digit come only ETX and CR, so it is third from the end. The sum here is 7A,
    // and flipping the low bit turns 'A' into '@'.
    frame[frame.size() - 3] ^= 1;  // last checksum digit
    EXPECT_EQ(Exchange(line, frame), Framed("0101ER01"));
    EXPECT_EQ(FindStation(line, 1)->words[100], 0);
    // Non-hexadecimal checksum digits are a mismatch too.
    frame.replace(frame.size() - 4, 2, "ZZ");
    EXPECT_EQ(Exchange(line, frame), Framed("0101ER01"));
    // Both refused frames count, the one with a changed digit and the one with ZZ.
    EXPECT_EQ(line.stats.badChecksums, 2);
}

// Address 9999 itself exists and only the second value falls outside, so the whole range has to be
// checked before the first value is stored.
TEST(Answers, ARangeErrorWritesNothingAtAll) {
    Line line;
    InitLine(line, simtest::Config());
    EXPECT_EQ(Exchange(line, Framed("01010WWRD9999,02,11112222")), Framed("0101ER04"));
    EXPECT_EQ(FindStation(line, 1)->words[9999], 0);
    EXPECT_EQ(Exchange(line, Framed("01010BWRI9999,002,11")), Framed("0101ER04"));
    EXPECT_EQ(FindStation(line, 1)->bits[9999], 0);
}

}  // namespace
