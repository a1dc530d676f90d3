// The text form of fault rules.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/faults.h"

namespace {

using namespace kaltry::sim;

// A key missing from the text is expected as kAnyStation, an empty command or 0.
struct FaultTextCase {
    const char* text;
    FaultKind kind;
    int station;
    const char* command;
    int after, every, times;
    double probability;
};

TEST(FaultText, ReadsTheCommonKeys) {
    // Commands are stored in upper case (wwr becomes WWR) and stations may be decimal or 0x
    // hexadecimal (0x10 is 16). 255 is the highest station accepted; 256 is among the refused
    // texts below.
    const FaultTextCase cases[] = {
        {"station=1,kind=silence,every=3", FaultKind::Silence, 1, "", 0, 3, 0, 0.0},
        {"kind=checksum", FaultKind::BadChecksum, kAnyStation, "", 0, 0, 0, 0.0},
        {"kind=error,station=any,command=wwr,after=2,times=1", FaultKind::ErrorAnswer, kAnyStation, "WWR", 2, 0, 1, 0.0},
        {"kind=pieces,station=0x10", FaultKind::Pieces, 16, "", 0, 0, 0, 0.0},
        {"kind=stray,probability=0.25", FaultKind::StrayBefore, kAnyStation, "", 0, 0, 0, 0.25},
        {"kind=fewer,command=WRR", FaultKind::FewerValues, kAnyStation, "WRR", 0, 0, 0, 0.0},
        {"kind=more,station=255", FaultKind::MoreValues, 255, "", 0, 0, 0, 0.0},
        {"kind=noise", FaultKind::IdleNoise, kAnyStation, "", 0, 0, 0, 0.0},
    };
    for (const FaultTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        FaultRule rule;
        std::string error;
        ASSERT_TRUE(ParseFaultText(c.text, &rule, &error)) << error;
        EXPECT_EQ(rule.kind, c.kind);
        EXPECT_EQ(rule.station, c.station);
        EXPECT_STREQ(rule.command, c.command);
        EXPECT_EQ(rule.after, c.after);
        EXPECT_EQ(rule.every, c.every);
        EXPECT_EQ(rule.times, c.times);
        EXPECT_DOUBLE_EQ(rule.probability, c.probability);
    }
}

TEST(FaultText, ReadsTheParametersOfEachKind) {
    FaultRule rule;
    std::string error;
    // The code is hexadecimal with or without 0x, so 1F is 31.
    ASSERT_TRUE(ParseFaultText("kind=error,code=1F", &rule, &error)) << error;
    EXPECT_EQ(rule.code, 0x1F);
    ASSERT_TRUE(ParseFaultText("kind=error,code=0x07", &rule, &error)) << error;
    EXPECT_EQ(rule.code, 0x07);
    // Times are written in milliseconds, fractions allowed, and kept in microseconds: 2.5 becomes
    // 2500.
    ASSERT_TRUE(ParseFaultText("kind=pieces,pieces=4,gap=2.5", &rule, &error)) << error;
    EXPECT_EQ(rule.pieces, 4);
    EXPECT_EQ(rule.gap, 2500);
    // A character is given either as itself or as a 0x code; the code is the way to write one that
    // has no place in text, such as NUL.
    ASSERT_TRUE(ParseFaultText("kind=stray,char=0x00", &rule, &error)) << error;
    EXPECT_EQ(rule.stray, '\0');
    ASSERT_TRUE(ParseFaultText("kind=stray,char=A", &rule, &error)) << error;
    EXPECT_EQ(rule.stray, 'A');
    ASSERT_TRUE(ParseFaultText("kind=noise,period=100,length=12", &rule, &error)) << error;
    EXPECT_EQ(rule.period, 100000);
    EXPECT_EQ(rule.length, 12);
}

// Only a part of the message is compared, so its wording may change as long as it still names the
// key or the expected form.
struct BadFaultText {
    const char* text;
    const char* mentions;  // part of the message
};

TEST(FaultText, RefusesBadTextsWithAMessageNamingTheProblem) {
    // Several cases sit just past a limit: station 256, code 100 (hexadecimal, so 256), one piece,
    // a command of two letters. A trailing comma counts as an empty item and is refused.
    const BadFaultText cases[] = {
        {"", "key=value"},
        {"station=1", "missing kind"},
        {"kind=loud", "kind"},
        {"kind=silence,", "key=value"},
        {"kind=silence,colour=red", "colour"},
        {"kind=silence,station=256", "station"},
        {"kind=silence,station=-1", "station"},
        {"kind=silence,every=x", "every"},
        {"kind=silence,every=", "every"},
        {"kind=silence,probability=1.5", "probability"},
        {"kind=silence,command=WR", "command"},
        {"kind=error,code=100", "code"},
        {"kind=pieces,pieces=1", "pieces"},
        {"kind=pieces,gap=-3", "gap"},
        {"kind=stray,char=ab", "char"},
        {"kind=noise,period=0", "period"},
        {"kind=noise,length=0", "length"},
        {"=3,kind=silence", "key=value"},
    };
    for (const BadFaultText& c : cases) {
        SCOPED_TRACE(c.text);
        FaultRule rule;
        // A mark that no case asks for. If it survives, the parser has not written to the caller's
        // rule before finding the error, even where valid keys came first.
        rule.every = 99;
        std::string error;
        EXPECT_FALSE(ParseFaultText(c.text, &rule, &error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        EXPECT_EQ(rule.every, 99);  // untouched
    }
}

// Goes from text to rule to text and back to a rule, so whatever DescribeFault prints has to be in
// the form ParseFaultText accepts.
TEST(FaultText, TheDescriptionReadsBackAsTheSameRule) {
    const char* texts[] = {
        "kind=silence,station=1,every=3",
        "kind=error,command=WWR,after=2,times=1,code=07",
        "kind=pieces,pieces=5,gap=12.5",
        "kind=stray,probability=0.125,char=0x7E",
        "kind=noise,period=30,length=2",
        "kind=more,station=9,command=WRR",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        FaultRule rule;
        FaultRule again;
        std::string error;
        ASSERT_TRUE(ParseFaultText(text, &rule, &error)) << error;
        const std::string described = DescribeFault(rule);
        ASSERT_TRUE(ParseFaultText(described, &again, &error)) << described << ": " << error;
        // Compared with the first description, not with the input, which may spell the same rule
        // differently.
        EXPECT_EQ(DescribeFault(again), described);
        // Equal descriptions are not enough: a key that DescribeFault left out would be missing
        // from both. Comparing these fields with the first rule shows such a loss, for example a
        // gap of 12500 that came back as the default.
        EXPECT_EQ(again.kind, rule.kind);
        EXPECT_EQ(again.station, rule.station);
        EXPECT_STREQ(again.command, rule.command);
        EXPECT_EQ(again.every, rule.every);
        EXPECT_EQ(again.code, rule.code);
        EXPECT_EQ(again.gap, rule.gap);
        EXPECT_EQ(again.period, rule.period);
    }
}

}  // namespace
