// Health from the driver's trace: frames and retransmissions counted to
// the station of the frame, answer times, "ER" codes and bad answers; the
// diagnostic registers; and the segments a block is read in.
#include <gtest/gtest.h>

#include <cstring>

#include "gateway/cache.h"
#include "gateway/health.h"
#include "gateway/map_file.h"

namespace kaltry::gateway {
namespace {

tool::TraceEvent Event(const char* label, const char* bytes, uint32_t ms) {
    return tool::TraceEvent{3, label, bytes, static_cast<int>(std::strlen(bytes)), ms};
}

// Unit 1 gives no station and so takes its unit id, station 1; unit 2 is station 18. The blocks of
// 40 words and 300 bits serve the segment test, where both are too long for one segment. The load
// is checked with EXPECT_TRUE because a fatal assertion needs a function returning void.
GatewayMap TwoStations() {
    GatewayMap map;
    std::string error;
    EXPECT_TRUE(
        LoadMapText("[lines.a]\ndevice = \"/dev/x\"\n[[units]]\nid = 1\n[[units]]\nid = 2\nstation = 18\n"
                    "[[blocks]]\nunit = 1\ntable = \"holding\"\naddress = 0\ncount = 40\nregister = \"D0\"\n"
                    "[[blocks]]\nunit = 2\ntable = \"coils\"\naddress = 0\ncount = 300\nregister = \"I0\"\n",
                    "t.toml", {}, &map, &error))
        << error;
    return map;
}

TEST(Health, TheTraceIsCountedToTheStationOfEachFrame) {
    GatewayMap map = TwoStations();
    HealthBoard board;
    InitHealth(&board, map);
    SetLinePort(&board, 0, 3, true);
    // The literals are split after \x02 because a hex escape takes in all the hex digits that
    // follow it, and the station digits would be swallowed.
    RecordTrace(&board, Event("Transmit",
                              "\x02"
                              "01010WRDD0000,0175\x03\r",
                              1000));
    RecordTrace(&board, Event("OK RESPONSE",
                              "\x02"
                              "0101OK0100"
                              "20\x03\r",
                              1012));
    // The station digits are hexadecimal, so 12 here is station 18 of the map.
    RecordTrace(&board, Event("Transmit",
                              "\x02"
                              "12010BRDI0001,1075\x03\r",
                              1100));
    // The repeat adds a frame and also a timeout, since it is sent when the first sending got no
    // answer.
    RecordTrace(&board, Event("ReTransmit",
                              "\x02"
                              "12010BRDI0001,1075\x03\r",
                              1400));
    // With no bytes to name a station, the bad answer is charged to station 18, the last one sent
    // to.
    RecordTrace(&board, Event("Bad Response", "", 1450));
    RecordTrace(&board, Event("Transmit",
                              "\x02"
                              "12010WWRD0001,01,000143\x03\r",
                              1500));
    // An ER answer comes under the same label as a good one, so the code 04 has to be found in its
    // bytes.
    RecordTrace(&board, Event("OK RESPONSE",
                              "\x02"
                              "1201ER04"
                              "3C\x03\r",
                              1530));
    RecordFinalTimeout(&board, 0, 18);
    // A request completed just after each answer finds that answer's outcome.
    EXPECT_EQ(ErCodeOfAnswer(&board, 0, 18, 1531), 4);
    EXPECT_EQ(ErCodeOfAnswer(&board, 0, 18, 1460), -1);  // the bad answer
    EXPECT_EQ(ErCodeOfAnswer(&board, 0, 18, 1200), -1);  // none yet
    RecordTrace(&board, Event("Transmit",
                              "\x02"
                              "12010WRDD0001,0175\x03\r",
                              1600));
    RecordTrace(&board, Event("OK RESPONSE",
                              "\x02"
                              "1201OK0001"
                              "20\x03\r",
                              1610));
    EXPECT_EQ(ErCodeOfAnswer(&board, 0, 18, 1531), 4);  // later answers do not hide it
    EXPECT_EQ(ErCodeOfAnswer(&board, 0, 18, 1611), -1);
    // Another port's frames are not this line's.
    tool::TraceEvent other = Event("Transmit",
                                   "\x02"
                                   "01010WRDD0000,0175\x03\r",
                                   1600);
    other.port = 4;
    RecordTrace(&board, other);

    StationHealth one = HealthOf(&board, 0, 1);
    EXPECT_EQ(one.frames, 1u);
    EXPECT_EQ(one.responseMs, 12);
    EXPECT_EQ(one.timeouts, 0u);
    StationHealth eighteen = HealthOf(&board, 0, 18);
    // Three first sendings, at 1100, 1500 and 1600, and the repeat at 1400.
    EXPECT_EQ(eighteen.frames, 4u);
    // The latest answer's time, 1610 less 1600, not a mean with the 30 ms of the answer before.
    EXPECT_EQ(eighteen.responseMs, 10);
    // One from the repeat and one from RecordFinalTimeout.
    EXPECT_EQ(eighteen.timeouts, 2u);
    EXPECT_EQ(eighteen.badAnswers, 1u);
    EXPECT_EQ(eighteen.erAnswers, 1u);
    EXPECT_EQ(eighteen.lastErCode, 4);
    EXPECT_EQ(ErCodeOfAnswer(&board, 0, 1, 1013), -1);

    SetStationUp(&board, 0, 18, true);
    uint16_t r[kDiagCount];
    DiagnosticRegisters(HealthOf(&board, 0, 18), true, r);
    EXPECT_EQ(r[kDiagUp], 1);
    // A count takes two registers with the high word first, so a small one shows in the second.
    EXPECT_EQ(r[kDiagFrames + 1], 4);
    EXPECT_EQ(r[kDiagTimeouts + 1], 2);
    EXPECT_EQ(r[kDiagBadChecksums + 1], 1);
    EXPECT_EQ(r[kDiagErAnswers + 1], 1);
    EXPECT_EQ(r[kDiagLastErCode], 4);
    EXPECT_EQ(r[kDiagLineUp], 1);
    DiagnosticRegisters(HealthOf(&board, 0, 18), false, r);
    EXPECT_EQ(r[kDiagUp], 0);  // not up while its line is closed
}

TEST(Cache, BlocksAreReadInTheDriversBlockSizesWithBitZeroAlone) {
    GatewayMap map = TwoStations();
    std::vector<Segment> words;
    PlanSegments(map, 0, 0, &words);
    // 40 words split into 16, 16 and 8.
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].count, 16);
    EXPECT_EQ(words[2].offset, 32);
    EXPECT_EQ(words[2].count, 8);
    std::vector<Segment> bits;
    PlanSegments(map, 1, 1, &bits);
    // 300 bits split into 1, 256 and 43; bit 0 stands apart, so the full segment starts at offset
    // 1.
    ASSERT_EQ(bits.size(), 3u);
    EXPECT_EQ(bits[0].count, 1);  // I0 alone
    EXPECT_EQ(bits[1].offset, 1);
    EXPECT_EQ(bits[1].count, 256);
    EXPECT_EQ(bits[2].count, 43);
    Segment s;
    EXPECT_FALSE(Fresh(s, 1000, 5));
    s.valid = true;
    s.stampMs = 100;
    // An age of exactly the limit, 1100 less 100, still counts as fresh; one millisecond more does
    // not.
    EXPECT_TRUE(Fresh(s, 1000, 1100));
    EXPECT_FALSE(Fresh(s, 1000, 1101));
    s.status = 21;
    // The age is just 100 ms, but a segment with status 21 is not fresh however new it is.
    EXPECT_FALSE(Fresh(s, 1000, 200));
}

}  // namespace
}  // namespace kaltry::gateway
