// Finding command frames in whatever the host writes, and which frames are
// answered at all.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/line.h"
#include "sim_support.h"

namespace {

using namespace kaltry::sim;
using simtest::Drain;
using simtest::Exchange;
using simtest::Framed;
using simtest::Text;

// The whole text arrives at the one time given, so a test that needs pieces at different times
// calls this once for each piece.
void FeedText(Line& line, const std::string& text, Micros at) {
    Feed(line, text.data(), static_cast<int>(text.size()), at);
}

TEST(Framing, AFrameSplitAnywhereIsAnsweredOnceAfterItsLastPiece) {
    // The frame is 21 characters, 16 of text and 5 of framing, so the cuts run from 1 to 20 and
    // the last one holds back just the CR.
    const std::string frame = Framed("01010WRDD0100,02");
    const std::string answer = Framed("0101OK00000000");
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        Line line;
        LineConfig config = simtest::Config();
        // With a rate of 0 the characters take no time, which leaves the turnaround as the only
        // delay: 50000 + 2000 = 52000.
        config.baud = 0;
        config.turnaround = 2000;
        InitLine(line, config);
        FeedText(line, frame.substr(0, cut), 1000);
        EXPECT_EQ(NextEmission(line, 1000), kNever);
        FeedText(line, frame.substr(cut), 50000);
        const auto out = Drain(line, 50000, simtest::kLongAfter);
        EXPECT_EQ(Text(out), answer);
        // Stops here on an empty answer, because front() of an empty vector is undefined.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.front().at, 52000);  // timed from the piece that completed it
    }
}

TEST(Framing, OneCharacterAtATime) {
    Line line;
    InitLine(line, simtest::Config());
    // The read returns 4321 only if the write before it was carried out first, so this checks the
    // order of the frames as well as their assembly.
    const std::string frames = Framed("01010WWRD0100,01,4321") + Framed("01010WRDD0100,01");
    for (size_t i = 0; i < frames.size(); ++i) Feed(line, &frames[i], 1, static_cast<Micros>(i) * 1000);
    EXPECT_EQ(Text(Drain(line, 0, simtest::kLongAfter)), Framed("0101OK") + Framed("0101OK4321"));
    EXPECT_EQ(line.stats.frames, 2);
}

struct GarbageCase {
    // Names the case in the trace, since some of the bytes in before cannot be printed.
    const char* name;
    std::string before;
};

TEST(Framing, GarbageBeforeTheStxIsDropped) {
    // The literals are split after \x02 because a hex escape swallows every hex digit that follows
    // it. The binary case passes its length, as its leading NUL would otherwise end the string at
    // once.
    const GarbageCase cases[] = {
        {"letters", "hello"},
        {"a stray end of frame", "\x03\r\x03\r"},
        {"a cut-off frame", "\x02" "01010WRDD01"},
        {"a frame for another station cut off", "\x02" "02010WWRD0100,01,1"},
        {"binary", std::string("\x00\xFF\x7F\x80", 4)},
        {"an STX alone", "\x02"},
    };
    for (const GarbageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        InitLine(line, simtest::Config({1, 2}));
        EXPECT_EQ(Exchange(line, c.before + Framed("01010WRDD0000,01")), Framed("0101OK0000"));
        EXPECT_EQ(line.stats.frames, 1);
        // Everything ahead of the good frame's STX counts as discarded, including an earlier STX
        // and what followed it: 5 for "hello", 12 for the cut-off frame.
        EXPECT_EQ(line.stats.discarded, static_cast<int64_t>(c.before.size()));
    }
}

TEST(Framing, AnOverlongFrameIsDroppedAndTheNextOneServed) {
    Line line;
    InitLine(line, simtest::Config());
    // The junk has a proper start and end, so its length alone is what rules it out.
    std::string junk = "\x02" + std::string(kFrameLimit + 10, '1') + "\x03\r";
    EXPECT_EQ(Exchange(line, junk), "");
    EXPECT_EQ(line.stats.frames, 0);
    EXPECT_EQ(Exchange(line, Framed("01010WRDD0000,01")), Framed("0101OK0000"));
}

TEST(Framing, EtxWithoutCrDoesNotEndAFrame) {
    Line line;
    InitLine(line, simtest::Config());
    const std::string frame = Framed("01010WRDD0000,01");
    FeedText(line, frame.substr(0, frame.size() - 1), 0);
    // The ETX is already in, yet nothing is scheduled until the CR comes at 10.
    EXPECT_EQ(NextEmission(line, 0), kNever);
    FeedText(line, "\r", 10);
    EXPECT_EQ(Text(Drain(line, 10, simtest::kLongAfter)), Framed("0101OK0000"));
}

TEST(Framing, StationsTheLineDoesNotHaveStaySilent) {
    Line line;
    // Station numbers are two hex digits on the line; 0xFF is asked for below as "ff" and answers
    // as "FF".
    InitLine(line, simtest::Config({1, 3, 0xFF}));
    const std::string silent[] = {
        Framed("02010WRDD0000,01"),
        Framed("04010XYZ"),                 // even an unknown command
        Framed("fe010WRDD0000,01"),
        "\x02" "05010WRDD0000,01" "00\x03\r",  // even a bad checksum
        Framed("zz010WRDD0000,01"),         // unreadable station
        "\x02" "0\x03\r",                   // too short to hold one
    };
    for (const std::string& frame : silent) {
        EXPECT_EQ(Exchange(line, frame), "") << frame;
    }
    // Stations 02, 04, fe and 05 count here. The one with the bad checksum is among them, so the
    // station is judged before the checksum; "zz" and the short frame count as unreadable.
    EXPECT_EQ(line.stats.otherStation, 4);
    EXPECT_EQ(line.stats.unreadable, 2);
    EXPECT_EQ(line.stats.answers, 0);
    EXPECT_EQ(Exchange(line, Framed("ff010WRDD0000,01")), Framed("FF01OK0000"));
    EXPECT_EQ(Exchange(line, Framed("03010WRDD0000,01")), Framed("0301OK0000"));
}

TEST(Framing, SeveralStationsAnswerInTurnWithoutOverlap) {
    LineConfig config = simtest::Config({1, 2, 3});
    config.baud = 9600;
    Line line;
    InitLine(line, config);
    // Three frames in one write: the answers queue one after the other.
    FeedText(line, Framed("01010INF6") + Framed("02010INF6") + Framed("03010INF6"), 0);
    const auto out = Drain(line, 0, simtest::kLongAfter);
    EXPECT_EQ(Text(out), Framed("0101OKSIM STATION 01 V1.0") + Framed("0201OKSIM STATION 02 V1.0") +
                             Framed("0301OKSIM STATION 03 V1.0"));
    for (size_t i = 1; i < out.size(); ++i) {
        // Ten bits at 9600 baud last 1041.67 microseconds, so whole-microsecond times lie 1041 or
        // 1042 apart. The step from one answer to the next must fit too, which shows that no
        // turnaround is added between queued answers.
        const Micros step = out[i].at - out[i - 1].at;
        EXPECT_TRUE(step == 1041 || step == 1042) << i << ": " << step;
    }
}

// The two vectors grow together, one entry per call of Record, so the same index means the same
// frame in both.
struct Observed {
    std::vector<FrameOutcome> outcomes;
    std::vector<std::string> answers;
};

// The type is written in full because plain Exchange means the simtest function here. A frame
// without an answer is stored as an empty string, which keeps the indexes in step.
void Record(void* context, const kaltry::sim::Exchange& exchange) {
    auto* observed = static_cast<Observed*>(context);
    observed->outcomes.push_back(exchange.outcome);
    observed->answers.push_back(exchange.answer ? std::string(exchange.answer, exchange.answerLength) : "");
}

TEST(Framing, TheObserverSeesEveryFrameAndItsFate) {
    LineConfig config = simtest::Config({1});
    FaultRule silence;
    silence.kind = FaultKind::Silence;
    // Four bytes, so that the terminating NUL is copied along with the three letters.
    std::memcpy(silence.command, "INF", 4);
    config.faults.push_back(silence);
    Line line;
    InitLine(line, config);
    Observed observed;
    // Set before the frames are fed, as the observer is called while they are handled.
    SetObserver(line, Record, &observed);
    FeedText(line, Framed("01010WRDD0000,01") + Framed("02010WRDD0000,01") + Framed("xx010") + Framed("01010INF6"), 0);
    const std::vector<FrameOutcome> expected = {FrameOutcome::Answered, FrameOutcome::OtherStation,
                                                FrameOutcome::Unreadable, FrameOutcome::Silenced};
    EXPECT_EQ(observed.outcomes, expected);
    EXPECT_EQ(observed.answers[0], Framed("0101OK0000"));
}

}  // namespace
