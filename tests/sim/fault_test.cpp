// Faults on demand: what each does to an answer, and when rules fire.
#include <gtest/gtest.h>

#include <cstdio>

#include "sim/line.h"
#include "sim_support.h"

namespace {

using namespace kaltry::sim;
using simtest::Drain;
using simtest::Exchange;
using simtest::Framed;
using simtest::Text;

// The defaults put no limit on station or command. snprintf cuts a command that is too long and
// still terminates it; fields not set here keep the defaults of FaultRule.
FaultRule Rule(FaultKind kind, int station = kAnyStation, const char* command = "") {
    FaultRule rule;
    rule.kind = kind;
    rule.station = station;
    std::snprintf(rule.command, sizeof rule.command, "%s", command);
    return rule;
}

// With the pattern, a value in an answer tells which register it came from: word 100 of station 1
// is 100 + 256 = 356 = 0164, word 200 is 01C8.
Line MakeLine(std::vector<FaultRule> faults, std::vector<int> stations = {1}) {
    LineConfig config = simtest::Config(std::move(stations));
    config.faults = std::move(faults);
    config.pattern = true;  // word n = n + 0x100 * station
    Line line;
    InitLine(line, config);
    return line;
}

// One rule, one command and the exact answer expected; the command goes without its station and
// "010", which the loop puts in front.
struct ShapeCase {
    const char* name;
    FaultRule rule;
    const char* command;  // after "01010"
    std::string answer;   // the whole answer, "" for none
};

TEST(Faults, EachKindShapesTheAnswer) {
    FaultRule error = Rule(FaultKind::ErrorAnswer);
    error.code = 0x07;
    FaultRule stray = Rule(FaultKind::StrayBefore);
    stray.stray = 'x';
    const std::string good = Framed("0101OK01640165");
    std::string badSum = good;
    // The bad checksum is the right one plus one. The body adds up to 0x2F3, so F3 becomes F4 and
    // only the last digit, third from the end, has to change.
    badSum[badSum.size() - 3] = '4';  // sum F3 becomes F4
    // Guards the expectation itself: if the body were changed, patching a single digit might no
    // longer give sum plus one.
    ASSERT_EQ(badSum.substr(badSum.size() - 4), "F4\x03\r");
    // Fewer and more change the data before the checksum is made, so those answers still carry a
    // right sum. The extra value is the register after the last one read: D0201 = 01C9 after
    // D0200, and after D9999 it wraps to D0000 = 0100. Writes, text and ER answers have no values
    // to add or drop, but a bad checksum applies to an ER answer too (BB becomes BC).
    const ShapeCase cases[] = {
        {"silence", Rule(FaultKind::Silence), "WRDD0100,02", ""},
        {"checksum", Rule(FaultKind::BadChecksum), "WRDD0100,02", badSum},
        {"error", error, "WRDD0100,02", Framed("0101ER07")},
        {"stray", stray, "WRDD0100,02", "x" + good},
        {"fewer words", Rule(FaultKind::FewerValues), "WRDD0100,02", Framed("0101OK0164")},
        {"more words", Rule(FaultKind::MoreValues), "WRDD0100,02", Framed("0101OK016401650166")},
        {"fewer items", Rule(FaultKind::FewerValues), "WRR02D0100,D0200", Framed("0101OK0164")},
        {"more items", Rule(FaultKind::MoreValues), "WRR02D0100,D0200", Framed("0101OK016401C801C9")},
        {"fewer bits", Rule(FaultKind::FewerValues), "BRDI0000,004", Framed("0101OK100")},
        {"more bits", Rule(FaultKind::MoreValues), "BRDI0000,004", Framed("0101OK10010")},
        {"one word fewer is none", Rule(FaultKind::FewerValues), "WRDD0100,01", Framed("0101OK")},
        {"more after the last word", Rule(FaultKind::MoreValues), "WRDD9999,01", Framed("0101OK280F0100")},
        {"fewer leaves a write alone", Rule(FaultKind::FewerValues), "WWRD0100,01,0000", Framed("0101OK")},
        {"more leaves text alone", Rule(FaultKind::MoreValues), "INF6", Framed("0101OKSIM STATION 01 V1.0")},
        {"more leaves ER alone", Rule(FaultKind::MoreValues), "WRDD9999,02", Framed("0101ER04")},
        {"checksum of an ER", Rule(FaultKind::BadChecksum), "XYZ", "\x02" "0101ER02BC\x03\r"},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new line per case, so that no register or rule count carries over.
        Line line = MakeLine({c.rule});
        EXPECT_EQ(Exchange(line, Framed(std::string("01010") + c.command)), c.answer);
    }
}

// To the host both look like a command that failed, so the register must still hold its old value
// when the host tries again.
TEST(Faults, SilenceAndErrorAnswersLeaveWritesUndone) {
    for (FaultKind kind : {FaultKind::Silence, FaultKind::ErrorAnswer}) {
        SCOPED_TRACE(FaultKindName(kind));
        FaultRule rule = Rule(kind, kAnyStation, "WWR");
        // Fires once only, which lets the second, identical write through.
        rule.times = 1;
        Line line = MakeLine({rule});
        const std::string write = Framed("01010WWRD0100,01,ABCD");
        // The answer is left unchecked because it differs between the two kinds; what counts here
        // is the register.
        Exchange(line, write);
        // Still the pattern value, 100 + 0x100.
        EXPECT_EQ(FindStation(line, 1)->words[100], 0x0164);
        // The host's retry gets through and is carried out.
        EXPECT_EQ(Exchange(line, write, 1000000), Framed("0101OK"));
        EXPECT_EQ(FindStation(line, 1)->words[100], 0xABCD);
    }
}

// These kinds spoil only the way the answer travels. The command has been carried out, even if the
// host cannot use what it receives.
TEST(Faults, OtherShapesStillCarryOutTheWrite) {
    for (FaultKind kind : {FaultKind::BadChecksum, FaultKind::Pieces, FaultKind::StrayBefore}) {
        SCOPED_TRACE(FaultKindName(kind));
        Line line = MakeLine({Rule(kind)});
        // Each kind gives another text, so the test asks only that something came back.
        EXPECT_NE(Exchange(line, Framed("01010WWRD0100,01,ABCD")), "");
        EXPECT_EQ(FindStation(line, 1)->words[100], 0xABCD);
    }
}

// The 19 characters are shared out over three pieces with the remainder going to the front: 7, 6,
// 6. At 9600 baud a character of ten bits takes 1041.67 microseconds.
TEST(Faults, PiecesArriveWithGapsAndJoinToTheWholeAnswer) {
    FaultRule rule = Rule(FaultKind::Pieces);
    rule.pieces = 3;
    rule.gap = 20000;
    LineConfig config = simtest::Config();
    config.faults = {rule};
    config.baud = 9600;
    config.turnaround = 5000;
    Line line;
    InitLine(line, config);
    const std::string frame = Framed("01010WRDD0100,02");
    Feed(line, frame.data(), static_cast<int>(frame.size()), 0);
    const auto out = Drain(line, 0, simtest::kLongAfter);
    ASSERT_EQ(Text(out), Framed("0101OK00000000"));  // 19 characters: 7, 6, 6
    std::vector<size_t> gapsAt;
    for (size_t i = 1; i < out.size(); ++i) {
        const Micros step = out[i].at - out[i - 1].at;
        // 2000 lies between one character time (about 1042) and the gap of 20000, so only the
        // breaks between pieces pass.
        if (step > 2000) {
            gapsAt.push_back(i);
            // An emission is stamped when its character ends, so the step across a break is the
            // gap plus one character time, cut to whole microseconds.
            EXPECT_EQ(step, 20000 + 1041);
        }
    }
    // Indexes of the characters that open the second and third piece: 7, and 7 + 6 = 13.
    EXPECT_EQ(gapsAt, (std::vector<size_t>{7, 13}));
}

// The answer has 15 characters, fewer than the 100 pieces asked for; it must still come out
// complete and in order.
TEST(Faults, PiecesNeverOutnumberTheCharacters) {
    FaultRule rule = Rule(FaultKind::Pieces);
    rule.pieces = 100;
    rule.gap = 1000;
    Line line = MakeLine({rule});
    EXPECT_EQ(Exchange(line, Framed("01010WRDD0100,01")), Framed("0101OK0164"));
}

// The cut walks through the answer, one place further at each firing; the
// gap sits exactly at the cut, and a cut past the end sends it whole.
TEST(Faults, SplitCutsTheAnswerWhereTheRuleSays) {
    // With at and step both 1 the n-th firing cuts after n characters, so the loop variable is
    // also the expected cut.
    FaultRule rule = Rule(FaultKind::SplitAt);
    rule.at = 1;
    rule.step = 1;
    rule.gap = 20000;
    LineConfig config = simtest::Config();
    config.faults = {rule};
    config.baud = 9600;
    config.turnaround = 5000;
    config.pattern = true;
    Line line;
    // One line serves the whole loop, because the cut moves on with the rule's count of firings; a
    // new line would start at the first cut again.
    InitLine(line, config);
    const std::string frame = Framed("01010WRDD0100,01");
    const std::string answer = Framed("0101OK0164");
    for (size_t cut = 1; cut <= answer.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Each round starts one kLongAfter after the last and drains only half of that, so the
        // answers of two rounds cannot mix.
        const Micros at = static_cast<Micros>(cut) * simtest::kLongAfter;
        Feed(line, frame.data(), static_cast<int>(frame.size()), at);
        const auto out = Drain(line, at, at + simtest::kLongAfter / 2);
        ASSERT_EQ(Text(out), answer);
        std::vector<size_t> gapsAt;
        for (size_t i = 1; i < out.size(); ++i) {
            if (out[i].at - out[i - 1].at > 2000) gapsAt.push_back(i);
        }
        // The answer has 15 characters: cuts 1 to 14 show one gap, and cut 15 falls at the end and
        // shows none.
        EXPECT_EQ(gapsAt, cut < answer.size() ? std::vector<size_t>{cut} : std::vector<size_t>{});
    }
}

// The second copy is complete, with its own STX and checksum, so a host that reads on finds a
// well-formed answer to a question already answered.
TEST(Faults, StaleSendsTheAnswerAgainBehindItself) {
    FaultRule rule = Rule(FaultKind::Stale);
    rule.gap = 3000;
    Line line = MakeLine({rule});
    const std::string answer = Framed("0101OK0164");
    EXPECT_EQ(Exchange(line, Framed("01010WRDD0100,01")), answer + answer);
}

TEST(Faults, SplitAndStaleReadFromText) {
    FaultRule rule;
    std::string error;
    ASSERT_TRUE(ParseFaultText("kind=split,at=3,step=2,gap=5", &rule, &error)) << error;
    EXPECT_EQ(rule.kind, FaultKind::SplitAt);
    // Firings count from 1 and the offset is at + (firing - 1) * step: 3 for the first, 3 + 3 * 2
    // = 9 for the fourth.
    EXPECT_EQ(SplitOffset(rule, 1), 3);
    EXPECT_EQ(SplitOffset(rule, 4), 9);
    EXPECT_EQ(DescribeFault(rule), "kind=split,at=3,step=2,gap=5");
    ASSERT_TRUE(ParseFaultText("kind=stale,times=1", &rule, &error)) << error;
    EXPECT_EQ(rule.kind, FaultKind::Stale);
    // A cut needs at least one character in front of it, so 0 is refused.
    EXPECT_FALSE(ParseFaultText("kind=split,at=0", &rule, &error));
}

// Which of twelve frames a rule hits.
struct TriggerCase {
    const char* name;
    FaultRule rule;
    std::vector<int> silent;  // 1-based frame numbers
};

// Zero switches a limit off. The first "after" opportunities are let pass, then each "every"-th
// one fires, at most "times" times: Trigger(3, 2, 0) skips 1 and 2 and fires on 5, 8, 11.
FaultRule Trigger(int every, int after, int times, int station = kAnyStation, const char* command = "") {
    FaultRule rule = Rule(FaultKind::Silence, station, command);
    rule.every = every;
    rule.after = after;
    rule.times = times;
    return rule;
}

TEST(Faults, RulesFireOnTheirOpportunities) {
    // Frames alternate between stations 1 and 2; odd frames read words,
    // even ones the information text.
    const TriggerCase cases[] = {
        {"every frame", Trigger(0, 0, 0), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"every third", Trigger(3, 0, 0), {3, 6, 9, 12}},
        {"after two, every third", Trigger(3, 2, 0), {5, 8, 11}},
        {"only the third", Trigger(0, 2, 1), {3}},
        {"twice from the fifth", Trigger(1, 4, 2), {5, 6}},
        {"station 2", Trigger(0, 0, 0, 2), {2, 4, 6, 8, 10, 12}},
        {"every second of station 1", Trigger(2, 0, 0, 1), {3, 7, 11}},
        {"information text", Trigger(0, 0, 0, kAnyStation, "INF"), {2, 4, 6, 8, 10, 12}},
        {"station 1's information text", Trigger(0, 0, 0, 1, "INF"), {}},
        {"word reads at station 1", Trigger(0, 0, 3, 1, "WRD"), {1, 3, 5}},
    };
    for (const TriggerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Line line = MakeLine({c.rule}, {1, 2});
        std::vector<int> silent;
        for (int n = 1; n <= 12; ++n) {
            const bool odd = n % 2 == 1;
            const std::string frame = Framed(odd ? "01010WRDD0000,01" : "02010INF6");
            // Silence is the only fault here, so an empty answer means that the rule fired on
            // frame n.
            if (Exchange(line, frame, n * 1000000).empty()) silent.push_back(n);
        }
        EXPECT_EQ(silent, c.silent);
    }
}

// The rule for station 2 does not match this frame, so two rules fire, not three. The checksum is
// right for the shortened body, and the stray character stands outside the frame.
TEST(Faults, SeveralRulesCombine) {
    FaultRule stray = Rule(FaultKind::StrayBefore);
    FaultRule fewer = Rule(FaultKind::FewerValues);
    Line line = MakeLine({stray, fewer, Rule(FaultKind::BadChecksum, 2)});
    EXPECT_EQ(Exchange(line, Framed("01010WRDD0100,02")), "~" + Framed("0101OK0164"));
    EXPECT_EQ(line.stats.faultsFired, 2);
}

// Returns the 1-based numbers of the frames left unanswered, so two runs can be compared firing by
// firing and not just by their totals.
std::vector<int> RandomSilences(uint64_t seed, double probability, int frames) {
    FaultRule rule = Rule(FaultKind::Silence);
    rule.probability = probability;
    LineConfig config = simtest::Config();
    config.faults = {rule};
    config.seed = seed;
    config.baud = 0;
    Line line;
    InitLine(line, config);
    std::vector<int> silent;
    const std::string frame = Framed("01010WRDD0000,01");
    for (int n = 1; n <= frames; ++n) {
        if (Exchange(line, frame, n * 100000).empty()) silent.push_back(n);
    }
    return silent;
}

TEST(Faults, TheSeedMakesRandomFaultsReproducible) {
    const std::vector<int> first = RandomSilences(42, 0.3, 400);
    EXPECT_EQ(RandomSilences(42, 0.3, 400), first);
    EXPECT_NE(RandomSilences(43, 0.3, 400), first);
    // Roughly the asked share (fixed by the seed, so this is not flaky).
    EXPECT_GT(first.size(), 80u);
    // 0.3 of 400 frames is 120 on average; the bounds leave 40 to either side.
    EXPECT_LT(first.size(), 160u);
    // 50 frames at 0.0001 make 0.005 expected firings, while a probability of 1.0 has to hit all
    // 50.
    EXPECT_TRUE(RandomSilences(7, 0.0001, 50).empty());
    EXPECT_EQ(RandomSilences(7, 1.0, 50).size(), 50u);
}

LineConfig NoiseConfig(FaultRule noise) {
    LineConfig config = simtest::Config();
    config.faults = {noise};
    config.baud = 9600;
    config.turnaround = 5000;
    return config;
}

// The quiet period counts from the start of the line or from the end of the last character sent,
// and a burst is timed at the line's baud rate like an answer.
TEST(Faults, NoiseComesOnlyAfterAQuietPeriod) {
    FaultRule noise = Rule(FaultKind::IdleNoise);
    noise.period = 50000;
    noise.length = 6;
    Line line;
    InitLine(line, NoiseConfig(noise));
    // Nothing for 50 ms after the start, then six characters at 9600 baud.
    EXPECT_EQ(NextEmission(line, 0), 50000 + 1041);
    char out[64];
    EXPECT_EQ(Poll(line, 49999, out, sizeof out), 0);
    // 1042 is the character time rounded up, so the limit of 56252 takes in the sixth character,
    // which ends at 56250.
    const auto burst = Drain(line, 0, 50000 + 6 * 1042);
    ASSERT_EQ(burst.size(), 6u);
    for (const auto& e : burst) {
        // STX, ETX and CR mark the borders of a frame; noise holding one of them could pass for
        // the start or end of an answer.
        EXPECT_NE(e.value, '\x02');
        EXPECT_NE(e.value, '\x03');
        EXPECT_NE(e.value, '\r');
    }
    EXPECT_EQ(burst.back().at, 50000 + 6250);
    // The next burst waits 50 ms after this one has ended.
    EXPECT_EQ(NextEmission(line, burst.back().at), 50000 + 6250 + 50000 + 1041);
}

// The command arrives at 40000, before the first burst is due at 50000. That moment then passes
// while the answer is being prepared and sent, and the wait starts over at the answer's last
// character.
TEST(Faults, TrafficRestartsTheQuietPeriodAndAnswersStayClean) {
    FaultRule noise = Rule(FaultKind::IdleNoise);
    noise.period = 50000;
    Line line;
    InitLine(line, NoiseConfig(noise));
    const std::string frame = Framed("01010WRDD0000,01");
    Feed(line, frame.data(), static_cast<int>(frame.size()), 40000);
    const auto out = Drain(line, 40000, 40000 + 5000 + 15 * 1042);
    EXPECT_EQ(Text(out), Framed("0101OK0000"));  // no noise before or inside the answer
    const Micros answerEnd = out.back().at;
    EXPECT_EQ(NextEmission(line, answerEnd), answerEnd + 50000 + 1041);
}

// At baud 0 a character takes no time, so the quiet periods end at exact multiples of 10000. A
// period whose turn is skipped still starts the next one, which puts the bursts on 20000, 40000
// and 60000.
TEST(Faults, NoiseObeysItsTriggers) {
    FaultRule noise = Rule(FaultKind::IdleNoise);
    noise.period = 10000;
    noise.length = 1;
    noise.times = 3;
    noise.every = 2;
    LineConfig config = NoiseConfig(noise);
    config.baud = 0;
    Line line;
    InitLine(line, config);
    const auto out = Drain(line, 0, 1000000);
    ASSERT_EQ(out.size(), 3u);  // on the 2nd, 4th and 6th quiet period, then no more
    EXPECT_EQ(out[0].at, 20000);
    EXPECT_EQ(out[1].at, 40000);
    EXPECT_EQ(out[2].at, 60000);
    // Once "times" is used up, nothing is scheduled any more.
    EXPECT_EQ(NextEmission(line, 60000), kNever);
}

TEST(Faults, NoiseIsReproducibleFromTheSeed) {
    FaultRule noise = Rule(FaultKind::IdleNoise);
    noise.period = 10000;
    noise.length = 8;
    noise.probability = 0.5;
    auto run = [&](uint64_t seed) {
        LineConfig config = NoiseConfig(noise);
        config.seed = seed;
        Line line;
        InitLine(line, config);
        std::string text;
        // Time and character both go into the text, so the seed has to fix when bursts come as
        // well as what they contain.
        for (const auto& e : Drain(line, 0, 2000000)) text += std::to_string(e.at) + ":" + e.value + " ";
        return text;
    };
    EXPECT_EQ(run(5), run(5));
    EXPECT_NE(run(5), run(6));
}

}  // namespace
