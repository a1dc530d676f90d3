// When each answer character is due: turnaround, then ten bits a character.
#include <gtest/gtest.h>

#include "sim/line.h"
#include "sim_support.h"

namespace {

using namespace kaltry::sim;
using simtest::Drain;
using simtest::Framed;
using simtest::Text;

// Only the rate and the turnaround, in microseconds, are set here; the rest is the shared test
// configuration.
Line PacedLine(uint32_t baud, Micros turnaround) {
    LineConfig config = simtest::Config();
    config.baud = baud;
    config.turnaround = turnaround;
    Line line;
    InitLine(line, config);
    return line;
}

void FeedText(Line& line, const std::string& text, Micros at) {
    Feed(line, text.data(), static_cast<int>(text.size()), at);
}

struct RateCase {
    uint32_t baud;
    double microsPerCharacter;
};

TEST(Pacing, CharactersFollowTheTurnaroundAtTheBaudRate) {
    const RateCase cases[] = {{9600, 1041.6667}, {38400, 260.4167}, {1200, 8333.333}, {115200, 86.8056}};
    const std::string answer = Framed("0101OK00000000");  // 19 characters
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.baud);
        Line line = PacedLine(c.baud, 5000);
        FeedText(line, Framed("01010WRDD0100,02"), 1000);
        const auto out = Drain(line, 1000, simtest::kLongAfter);
        ASSERT_EQ(Text(out), answer);
        for (size_t i = 0; i < out.size(); ++i) {
            // A character is due when its last bit has gone, hence i + 1. At 9600 baud the first
            // is due at 6000 + 1041.67 and the nineteenth at 6000 + 19 * 1041.67 = 25791.67; the
            // tolerance of 1 covers the rounding to whole microseconds.
            const double ideal = 1000 + 5000 + (i + 1) * c.microsPerCharacter;
            EXPECT_NEAR(static_cast<double>(out[i].at), ideal, 1.0) << "character " << i;
        }
    }
}

TEST(Pacing, ABaudRateOfZeroSendsTheAnswerAtOnce) {
    Line line = PacedLine(0, 3000);
    FeedText(line, Framed("01010WRDD0100,02"), 1000);
    const auto out = Drain(line, 1000, simtest::kLongAfter);
    ASSERT_EQ(out.size(), 19u);
    // The command came at 1000 and the turnaround is 3000, so all characters share the time 4000.
    for (const auto& e : out) EXPECT_EQ(e.at, 4000);
}

TEST(Pacing, PollGivesOnlyWhatIsDue) {
    Line line = PacedLine(9600, 5000);
    EXPECT_EQ(NextEmission(line, 0), kNever);
    FeedText(line, Framed("01010WRDD0100,02"), 0);
    EXPECT_EQ(NextEmission(line, 0), 5000 + 1041);
    char out[64];
    EXPECT_EQ(Poll(line, 6040, out, sizeof out), 0);
    // Poll takes what it hands over off the queue, so each later count leaves out the characters
    // already given: 1 here, then 7 of the 8 due by 13333, then 4 and 7 to make 19.
    EXPECT_EQ(Poll(line, 6041, out, sizeof out), 1);
    EXPECT_EQ(out[0], '\x02');
    // 8 characters are sent by 5000 + 8 * 1041.67 = 13333.
    EXPECT_EQ(Poll(line, 13333, out, sizeof out), 7);
    EXPECT_EQ(std::string(out, 7), "0101OK0");
    // A small buffer takes them a few at a time.
    EXPECT_EQ(Poll(line, simtest::kLongAfter, out, 4), 4);
    EXPECT_EQ(Poll(line, simtest::kLongAfter, out, sizeof out), 7);
    EXPECT_EQ(NextEmission(line, simtest::kLongAfter), kNever);
}

TEST(Pacing, AnswersNeverOverlap) {
    Line line = PacedLine(9600, 5000);
    // The second command arrives while the first answer is still going out.
    FeedText(line, Framed("01010WRDD0100,02"), 0);
    // Its own turnaround would be over at 15000, but the first answer runs until 24791, so the
    // second starts there without a further wait.
    FeedText(line, Framed("01010WRDD0100,01"), 10000);
    // The third comes long after: its own turnaround again.
    FeedText(line, Framed("01010INF6"), 100000);
    const auto out = Drain(line, 0, simtest::kLongAfter);
    // The text of each answer plus five framing characters: 14, 10 and 25 become 19, 15 and 30.
    // The third answer therefore begins at index 34.
    ASSERT_EQ(out.size(), 19u + 15u + 30u);
    const Micros firstEnd = 5000 + 19 * 10000000LL / 9600;
    EXPECT_EQ(out[18].at, firstEnd);
    EXPECT_EQ(out[19].at, firstEnd + 1041);
    EXPECT_EQ(out[34].at, 100000 + 5000 + 1041);
}

TEST(Pacing, LongRunsDoNotDrift) {
    Line line = PacedLine(9600, 0);
    FeedText(line, Framed("01010BRDI0000,999"), 0);
    const auto out = Drain(line, 0, simtest::kLongAfter);
    ASSERT_EQ(out.size(), 1010u);
    // Each time has to be reckoned from the start of the answer. Adding up steps cut to 1041 would
    // end at 1051410 instead of 1052083, 673 microseconds early.
    EXPECT_EQ(out.back().at, 1010 * 10000000LL / 9600);  // 1052.08 ms, not 1010 * 1041
}

TEST(Pacing, AnswersThatFindNoRoomAreDroppedAndCounted) {
    Line line = PacedLine(9600, 0);
    const std::string frame = Framed("01010BRDI0000,999");  // 1010 characters each
    // Nothing is drained between the frames, so the answers pile up. One that does not fit is
    // dropped whole, and answers and dropped add up to the ten frames.
    for (int i = 0; i < 10; ++i) FeedText(line, frame, 0);
    EXPECT_EQ(line.stats.answers, kEmissionCapacity / 1010);
    EXPECT_EQ(line.stats.dropped, 10 - kEmissionCapacity / 1010);
    // Once they are out there is room again.
    Drain(line, 0, simtest::kLongAfter * 10);
    // The counters run on over the drain, so this answer adds one to the earlier count.
    FeedText(line, frame, simtest::kLongAfter * 10);
    EXPECT_EQ(line.stats.answers, kEmissionCapacity / 1010 + 1);
}

}  // namespace

// With the command's own time counted, a command handed over at once (as a
// pseudo-terminal does) has arrived when the line would have carried its
// CR; a command written in two pieces, the second before the line has
// carried the first, is carried behind it. The answer follows the
// turnaround after that.
TEST(Pacing, TheCommandTakesItsTimeOnTheLineWhenCounted) {
    const std::string command = Framed("01010WRDD0100,02");  // 21 characters
    for (uint32_t baud : {9600u, 115200u}) {
        SCOPED_TRACE(baud);
        const double perCharacter = 10e6 / baud;
        for (int split : {0, 5}) {
            SCOPED_TRACE(split);
            LineConfig config = simtest::Config();
            config.baud = baud;
            config.turnaround = 1000;
            config.commandTime = true;
            Line line;
            InitLine(line, config);
            if (split == 0) {
                FeedText(line, command, 1000);
            } else {
                FeedText(line, command.substr(0, split), 1000);
                FeedText(line, command.substr(split), 1100);
            }
            const auto out = Drain(line, 1000, simtest::kLongAfter);
            ASSERT_EQ(out.size(), 19u);
            const double commandEnd = 1000 + command.size() * perCharacter;
            EXPECT_NEAR(static_cast<double>(out[0].at), commandEnd + 1000 + perCharacter, 2.0);
        }
    }
}
