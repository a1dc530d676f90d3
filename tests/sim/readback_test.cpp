// Writes, then reads of the same registers.
#include <gtest/gtest.h>

#include "sim/line.h"
#include "sim_support.h"

namespace {

using namespace kaltry::sim;
using simtest::Exchange;
using simtest::Framed;

// The three parts are put into frames by the test, so a case holds neither the station prefix nor
// a checksum.
struct ReadBackCase {
    const char* write;      // after "01010"
    const char* read;       // after "01010"
    const char* readData;   // after "0101OK"
};

TEST(ReadBack, WhatIsWrittenIsReadBack) {
    // Lower-case digits are accepted and come back in upper case. The first bit of an answer is
    // the lowest address, so a 1 at 9999 read from 9998 gives "01". Registers listed singly come
    // back in the order asked for, not by address.
    const ReadBackCase cases[] = {
        {"WWRD0200,02,1234FFFF", "WRDD0200,02", "1234FFFF"},
        {"WWRD0300,01,abcd", "WRDD0300,01", "ABCD"},
        {"WWRD9998,02,00010002", "WRDD9998,02", "00010002"},
        {"BWRI0010,005,10110", "BRDI0010,005", "10110"},
        {"BWRI0000,001,1", "BRDI0000,001", "1"},
        {"BWRI9999,001,1", "BRDI9998,002", "01"},
        {"WRW02D0100,00FF,D0500,0001", "WRR02D0100,D0500", "00FF0001"},
        {"WRW02D0100,1111,D0100,2222", "WRDD0100,01", "2222"},  // items in frame order
        {"WWRD0400,03,000A000B000C", "WRR03D0402,D0401,D0400", "000C000B000A"},
        {"WRW01D0700,BEEF", "WRDD0699,03", "0000BEEF0000"},
    };
    for (const ReadBackCase& c : cases) {
        SCOPED_TRACE(c.write);
        // A new line for each case, so that registers nobody wrote still read 0, as those on
        // either side of BEEF do.
        Line line;
        InitLine(line, simtest::Config());
        ASSERT_EQ(Exchange(line, Framed(std::string("01010") + c.write)), Framed("0101OK"));
        EXPECT_EQ(Exchange(line, Framed(std::string("01010") + c.read), 100000), Framed(std::string("0101OK") + c.readData));
    }
}

TEST(ReadBack, BitWritesSetAndClearEveryBit) {
    Line line;
    InitLine(line, simtest::Config());
    std::string pattern;
    // Gives 10010 over and over. A period of five does not divide into bytes or words, so bits
    // stored in the wrong place of a word would show.
    for (int i = 0; i < 256; ++i) pattern += (i * 7) % 5 < 2 ? '1' : '0';
    ASSERT_EQ(Exchange(line, Framed("01010BWRI0100,256," + pattern)), Framed("0101OK"));
    EXPECT_EQ(Exchange(line, Framed("01010BRDI0100,256")), Framed("0101OK" + pattern));
    // Writing the inverse to the same line changes each of the 256 bits, some from 0 to 1 and the
    // others from 1 to 0.
    std::string inverse;
    for (char c : pattern) inverse += c == '1' ? '0' : '1';
    ASSERT_EQ(Exchange(line, Framed("01010BWRI0100,256," + inverse)), Framed("0101OK"));
    EXPECT_EQ(Exchange(line, Framed("01010BRDI0100,256")), Framed("0101OK" + inverse));
}

TEST(ReadBack, StationsKeepTheirOwnRegisters) {
    Line line;
    InitLine(line, simtest::Config({1, 2}));
    // Both stations use the same address. If they shared registers, the later write of 1111 would
    // show up in station 2 as well.
    ASSERT_EQ(Exchange(line, Framed("02010WWRD0100,01,2222")), Framed("0201OK"));
    ASSERT_EQ(Exchange(line, Framed("01010WWRD0100,01,1111")), Framed("0101OK"));
    EXPECT_EQ(Exchange(line, Framed("02010WRDD0100,01")), Framed("0201OK2222"));
    EXPECT_EQ(Exchange(line, Framed("01010WRDD0100,01")), Framed("0101OK1111"));
}

TEST(ReadBack, PatternAndInformationTextFromTheConfiguration) {
    LineConfig config = simtest::Config({1, 0x12});
    config.pattern = true;
    config.info = "PLANT 7";
    Line line;
    InitLine(line, config);
    // In the pattern, register 5 of station 0x12 reads 1205 and register 6 reads 1206, so a value
    // tells both its station and its address.
    EXPECT_EQ(Exchange(line, Framed("12010WRDD0005,02")), Framed("1201OK12051206"));
    EXPECT_EQ(Exchange(line, Framed("01010BRDI0000,007")), Framed("0101OK1001001"));
    EXPECT_EQ(Exchange(line, Framed("12010INF6")), Framed("1201OKPLANT 7"));
    // The default text names the station.
    InitLine(line, simtest::Config({0x12}));
    EXPECT_EQ(Exchange(line, Framed("12010INF6")), Framed("1201OKSIM STATION 12 V1.0"));
}

TEST(ReadBack, InformationTextIsRefusedWhenItWouldBreakTheAnswer) {
    Station station{};
    InitStation(station, 1);
    // An ETX inside the text would look like the end of the frame. The literal is split because
    // \x03B would be read as a single escape.
    EXPECT_FALSE(SetInfo(station, "A\x03" "B"));
    EXPECT_FALSE(SetInfo(station, std::string(kInfoLimit + 1, 'x').c_str()));
    // The limit itself is still allowed; one character more is refused above.
    EXPECT_TRUE(SetInfo(station, std::string(kInfoLimit, 'x').c_str()));
    EXPECT_EQ(station.infoLength, kInfoLimit);
}

}  // namespace
