// Pairing answers with commands, and the flags: time-outs,
// retransmissions, answers without a command, bad checksums, late answers,
// long gaps; the figures of each station.
#include <gtest/gtest.h>

#include "monitor/station_table.h"
#include "monitor_support.h"

namespace {

using kaltry::monitor::kFlagBadChecksum;
using kaltry::monitor::kFlagLate;
using kaltry::monitor::kFlagLongGap;
using kaltry::monitor::kFlagRetransmission;
using kaltry::monitor::kFlagUnsolicited;
using monitortest::Burst;
using monitortest::Cut;
using monitortest::Framed;
using monitortest::Track;

// Runs timed traffic through Cut() and Track() and checks how the exchanges end. Track() finishes
// the tracking after the last segment, so a command still open then gets its outcome as well. The
// results are checked at three levels: the exchanges, the notes that belong to single segments,
// and the counters kept for station 1 or for the whole line. Times are in microseconds, and
// characters are 100 apart unless a burst says otherwise.
const std::string kRead = Framed("01010WRDD0100,01");
const std::string kOther = Framed("01010WRDD0200,01");
const std::string kOk = Framed("0101OK1234");
// The characters of 0101OK1234 add up to 550, or 0x226, so the right digits would be 26 and 00
// cannot hold.
const std::string kBad =
    "\x02"
    "0101OK1234"
    "00"
    "\x03\r";

std::vector<std::string> Outcomes(const monitortest::Tracked& t) {
    std::vector<std::string> out;
    // A repeated command that is answered reads "ok+again", so one string checks both the outcome
    // and the retransmission mark.
    for (const auto& e : t.exchanges) out.push_back(e.outcome + (e.retransmission ? "+again" : ""));
    return out;
}

TEST(Pairing, SilenceThenRetransmissionThenAnswer) {
    // Time-out 100 ms: the host sends again after 150 ms, and is answered.
    kaltry::monitor::TrackerConfig config;
    config.timeout = 100000;
    // The last command differs from the one before it, so it is a new poll and not a
    // retransmission. Nothing answers it, and it ends as the third time-out when the tracking is
    // finished.
    monitortest::Tracked t =
        Track(Cut({{0, kRead}, {150000, kRead}, {300000, kRead}, {310000, kOk}, {400000, kOther}}), config);
    EXPECT_EQ(Outcomes(t), (std::vector<std::string>{"timeout", "timeout+again", "ok+again", "timeout"}));
    const auto& s = t.tracker.stations[1];
    // Retransmissions count as commands too: two polls and two repeats.
    EXPECT_EQ(s.commands, 4);
    EXPECT_EQ(s.answers, 1);
    EXPECT_EQ(s.timeouts, 3);
    EXPECT_EQ(s.retransmissions, 2);
    EXPECT_EQ(t.notes[1].flags & kFlagRetransmission, kFlagRetransmission);
    // The poll cycle counts polls, not retransmissions: 0 -> 400 ms.
    EXPECT_EQ(s.cycles, 1);
    EXPECT_EQ(s.cycleTotal, 400000);
}

TEST(Pairing, AnAnsweredCommandSentAgainIsANewPoll) {
    monitortest::Tracked t = Track(Cut({{0, kRead}, {10000, kOk}, {50000, kRead}, {60000, kOk}}));
    EXPECT_EQ(Outcomes(t), (std::vector<std::string>{"ok", "ok"}));
    EXPECT_EQ(t.tracker.stations[1].retransmissions, 0);
}

TEST(Pairing, BadChecksumAnswersNothing) {
    monitortest::Tracked t = Track(Cut({{0, kRead}, {10000, kBad}, {2000000, kRead}, {2010000, kOk}}));
    // The bad answer does not settle the command, which is why the same bytes sent at 2 s count as
    // a retransmission. It is counted under badChecksums and left out of answers.
    EXPECT_EQ(Outcomes(t), (std::vector<std::string>{"timeout", "ok+again"}));
    EXPECT_TRUE(t.exchanges[0].badChecksum);
    EXPECT_EQ(t.notes[1].flags & kFlagBadChecksum, kFlagBadChecksum);
    EXPECT_EQ(t.tracker.stations[1].badChecksums, 1);
    EXPECT_EQ(t.tracker.stations[1].answers, 1);
}

TEST(Pairing, AnswerWithNoCommandAndLateAnswer) {
    kaltry::monitor::TrackerConfig config;
    config.timeout = 100000;
    monitortest::Tracked t = Track(Cut({{0, kOk}, {10000, kRead}, {200000, kOk}}), config);
    // The command's last character falls at 12 ms, so an answer at 200 ms is well past the 100 ms
    // limit. It is flagged on its note and adds no third exchange, and unsolicited stays at 1 for
    // the first answer alone.
    EXPECT_EQ(Outcomes(t), (std::vector<std::string>{"unsolicited", "timeout"}));
    EXPECT_EQ(t.notes[0].flags & kFlagUnsolicited, kFlagUnsolicited);
    EXPECT_EQ(t.notes[2].flags & kFlagLate, kFlagLate);
    EXPECT_EQ(t.tracker.stations[1].unsolicited, 1);
    EXPECT_EQ(t.tracker.line.late, 1);
}

TEST(Pairing, ResponseTimeIsFromTheCommandsLastCharacterToTheAnswersLast) {
    monitortest::Tracked t = Track(Cut({{0, kRead, 1000}, {30000, kOk, 1000}}));
    ASSERT_EQ(t.exchanges.size(), 1u);
    // The first character is at 0, so the last of n characters is n - 1 steps later. With 21 and
    // 15 characters the ends are 20000 and 44000, a response time of 24000.
    const int64_t commandEnd = static_cast<int64_t>(kRead.size() - 1) * 1000;
    const int64_t answerEnd = 30000 + static_cast<int64_t>(kOk.size() - 1) * 1000;
    EXPECT_EQ(t.exchanges[0].response, answerEnd - commandEnd);
    EXPECT_EQ(t.notes[1].response, answerEnd - commandEnd);
    // Notes are numbered from 1, so this refers to the command in notes[0].
    EXPECT_EQ(t.notes[1].requestNumber, 1);
}

TEST(Pairing, ErrorCodesAndLongGapsAreCounted) {
    kaltry::monitor::TrackerConfig config;
    config.gapLimit = 5000;
    const std::string er = Framed("0101ER04");
    // The fourth character of the split answer comes at 60.3 ms and the fifth at 80 ms, a gap of
    // 19.7 ms against the limit of 5. Silences between the frames are longer than 5 ms too, but
    // only gaps inside a segment count, so longGaps ends at 1.
    monitortest::Tracked t = Track(Cut({{0, kRead},
                                        {10000, er},
                                        {50000, kRead},
                                        {60000, kOk.substr(0, 4)},
                                        {80000, kOk.substr(4)},
                                        {100000, kRead},
                                        {110000, er}}),
                                   config);
    EXPECT_EQ(Outcomes(t), (std::vector<std::string>{"er", "ok", "er"}));
    // Keyed by the number after ER; 04 came twice.
    EXPECT_EQ(t.tracker.stations[1].errorCodes[4], 2);
    EXPECT_TRUE(t.exchanges[1].longGap);
    EXPECT_EQ(t.notes[3].flags & kFlagLongGap, kFlagLongGap);
    EXPECT_EQ(t.tracker.line.longGaps, 1);
}

TEST(Pairing, TwoDevicesLendTheirDirectionToGarbage) {
    kaltry::monitor::TrackerConfig config;
    config.devicePerDirection = true;
    monitortest::Tracked t = Track(Cut({{0, kRead, 100, 0}, {10000, "~~" + kOk, 100, 1}}), config);
    ASSERT_EQ(t.notes.size(), 3u);
    // Garbage on the answers' device before its first frame has no direction yet.
    EXPECT_EQ(t.notes[1].direction, kaltry::monitor::Direction::kUnknown);
    // The answer at 10 ms has by now shown which direction device 1 carries, so garbage ahead of
    // its next frame takes that direction.
    t = Track(Cut({{0, kRead, 100, 0}, {10000, kOk, 100, 1}, {20000, kRead, 100, 0}, {30000, "~~" + kOk, 100, 1}}),
              config);
    ASSERT_EQ(t.notes.size(), 5u);
    EXPECT_EQ(t.notes[3].direction, kaltry::monitor::Direction::kAnswer);
}

TEST(Pairing, TableShowsTheFiguresAndTheRegisters) {
    monitortest::Tracked t =
        Track(Cut({{0, kRead}, {10000, kOk}, {1000000, kRead}, {1004000, kOk}, {1100000, Framed("0101ER04")}}));
    const std::string table = kaltry::monitor::StationTable(t.tracker, 2000000);
    // The lone ER answers no command: no ER code of the station's.
    EXPECT_EQ(t.tracker.stations[1].unsolicited, 1);
    EXPECT_TRUE(t.tracker.stations[1].errorCodes.empty());
    // The second answer's last character came at 1004000 + 14 * 100 = 1005400, so at 2000000 the
    // value is 0.9946 s old, shown as 0.995. Measured from the first character it would be 0.996.
    EXPECT_NE(table.find("  D100    0x1234  4660  0.995\n"), std::string::npos) << table;
    EXPECT_NE(table.find("poll cycle"), std::string::npos);
    // The input need not be sorted; of five values the largest is the 95th percentile.
    EXPECT_EQ(kaltry::monitor::Percentile95({5, 1, 4, 2, 3}), 5);
    EXPECT_EQ(kaltry::monitor::Percentile95(std::vector<int64_t>(100, 7)), 7);
}

}  // namespace
