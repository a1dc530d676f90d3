// Cutting a tapped line into frames, partial frames and garbage, by the
// protocol's framing, whatever the silences.
#include <gtest/gtest.h>

#include "monitor/framer.h"
#include "monitor_support.h"

namespace {

using kaltry::monitor::SegmentKind;
using monitortest::Burst;
using monitortest::Cut;
using monitortest::Framed;

// Feeds timed characters to the framer and compares the segments that come out. The table cases go
// through Cut(), which flushes the framers at the end, so an unfinished frame or trailing garbage
// comes out too. The last test drives a framer by hand, since Cut() never calls the idle flush.
struct CutCase {
    const char* name;
    std::vector<Burst> line;
    std::vector<std::pair<SegmentKind, std::string>> expected;
};

const std::string kCommand = Framed("01010WRDD0100,02");
const std::string kAnswer = Framed("0101OK1234ABCD");

std::vector<CutCase> Cases() {
    // A frame with no end is given up at 600 characters: the STX and 599 ones. The other 101 of
    // the 700 ones have no STX before them and become garbage, until the answer's STX opens a new
    // frame. In the ETX case the x after the first ETX keeps the frame open; only ETX with CR
    // right behind it closes it.
    return {
        {"OneFrame", {{0, kCommand}}, {{SegmentKind::kFrame, kCommand}}},
        {"GarbageBeforeAFrame", {{0, "~x" + kAnswer}}, {{SegmentKind::kGarbage, "~x"}, {SegmentKind::kFrame, kAnswer}}},
        {"GarbageBetweenFrames",
         {{0, kCommand + "zz" + kAnswer}},
         {{SegmentKind::kFrame, kCommand}, {SegmentKind::kGarbage, "zz"}, {SegmentKind::kFrame, kAnswer}}},
        // A new STX ends the frame it interrupts: resynchronisation.
        {"StxInsideAFrame",
         {{0,
           "\x02"
           "0101OK12" +
               kAnswer}},
         {{SegmentKind::kPartial,
           "\x02"
           "0101OK12"},
          {SegmentKind::kFrame, kAnswer}}},
        {"EtxWithoutCrDoesNotEnd",
         {{0,
           "\x02"
           "0101OK\x03"
           "x" +
               std::string("5C\x03\r")}},
         {{SegmentKind::kFrame,
           "\x02"
           "0101OK\x03x5C\x03\r"}}},
        // Long silences inside a frame cut nothing.
        {"SilencesInsideAFrame",
         {{0, kAnswer.substr(0, 5)}, {500000, kAnswer.substr(5, 4)}, {2000000, kAnswer.substr(9)}},
         {{SegmentKind::kFrame, kAnswer}}},
        {"FrameCutAtTheEnd",
         {{0, kCommand + kAnswer.substr(0, 6)}},
         {{SegmentKind::kFrame, kCommand}, {SegmentKind::kPartial, kAnswer.substr(0, 6)}}},
        {"GarbageAtTheEnd",
         {{0, kCommand + "\x03\r"}},
         {{SegmentKind::kFrame, kCommand}, {SegmentKind::kGarbage, "\x03\r"}}},
        {"NoEndForTooLong",
         {{0, "\x02" + std::string(700, '1') + kAnswer}},
         {{SegmentKind::kPartial, "\x02" + std::string(599, '1')},
          {SegmentKind::kGarbage, std::string(101, '1')},
          {SegmentKind::kFrame, kAnswer}}},
    };
}

TEST(Framing, CutsByTheProtocolsOwnFraming) {
    for (const CutCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<kaltry::monitor::Segment> segments = Cut(c.line);
        // Stops the test on a wrong count, since the loop below indexes both lists.
        ASSERT_EQ(segments.size(), c.expected.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].kind, c.expected[i].first) << i;
            EXPECT_EQ(segments[i].bytes, c.expected[i].second) << i;
        }
    }
}

TEST(Framing, TimesTheFirstAndLastCharacterAndTheLongestGap) {
    std::vector<kaltry::monitor::Segment> segments =
        Cut({{1000, kAnswer.substr(0, 5), 10}, {9000, kAnswer.substr(5, 4), 10}, {9100, kAnswer.substr(9), 10}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].first, 1000);
    // The third burst starts at the tenth character, so the last one is size() - 10 steps later:
    // for 19 characters, 9100 + 9 * 10 = 9190.
    EXPECT_EQ(segments[0].last, 9100 + static_cast<int64_t>(kAnswer.size() - 10) * 10);
    // The fifth character came at 1000 + 4 * 10 = 1040, which leaves a gap of 7960. The second
    // pause, from 9030 to 9100, is only 70.
    EXPECT_EQ(segments[0].longestGap, 9000 - 1040);
}

TEST(Framing, IdleGarbageIsHandedOnButAFrameWaits) {
    kaltry::monitor::Framer framer = kaltry::monitor::MakeFramer(0);
    std::vector<kaltry::monitor::Segment> out;
    for (char c : std::string("~~")) kaltry::monitor::FeedCharacter(framer, c, 100, &out);
    // Only 20 microseconds after the last character, under the limit of 50.
    kaltry::monitor::FlushIdleGarbage(framer, 120, 50, &out);
    EXPECT_TRUE(out.empty());
    // Exactly 50 is enough: the limit is inclusive.
    kaltry::monitor::FlushIdleGarbage(framer, 150, 50, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, SegmentKind::kGarbage);
    // The STX and three digits open a frame, and nearly ten seconds of silence do not flush it;
    // out still holds just the garbage.
    for (char c : kAnswer.substr(0, 4)) kaltry::monitor::FeedCharacter(framer, c, 200, &out);
    kaltry::monitor::FlushIdleGarbage(framer, 10000000, 50, &out);
    EXPECT_EQ(out.size(), 1u);
}

}  // namespace
