// A tapped device that goes away and comes back: the exchange it cut is
// counted as cut, not as a controller's time-out; what timed out before it
// went stays a time-out; with two devices the other goes on being heard;
// and a capture of it all, read back, gives the same figures and table.
#include <gtest/gtest.h>

#include "monitor/capture.h"
#include "monitor/station_table.h"
#include "monitor_support.h"

namespace {

using kaltry::monitor::Direction;
using kaltry::monitor::kFlagOutage;
using kaltry::monitor::kFlagPartial;
using kaltry::monitor::Micros;
using kaltry::monitor::Segment;
using kaltry::monitor::SegmentKind;
using monitortest::Framed;

const std::string kRead = Framed("01010WRDD0100,01");
const std::string kOk = Framed("0101OK1234");

Segment Mark(SegmentKind kind, int source, Micros first, Micros last) {
    Segment s;
    s.kind = kind;
    s.source = source;
    s.first = first;
    s.last = last;
    return s;
}

Segment Frame(const std::string& bytes, int source, Micros at) {
    Segment s;
    s.kind = SegmentKind::kFrame;
    s.source = source;
    s.first = at;
    s.last = at + 1000;
    s.bytes = bytes;
    return s;
}

// An answer cut after its first five characters.
Segment CutAnswer(int source, Micros at) {
    Segment s = Frame(kOk.substr(0, 5), source, at);
    s.kind = SegmentKind::kPartial;
    s.cut = true;
    return s;
}

std::vector<std::string> Outcomes(const monitortest::Tracked& t) {
    std::vector<std::string> out;
    for (const auto& e : t.exchanges) out.push_back(e.outcome);
    return out;
}

struct OutageCase {
    const char* what;
    bool twoDevices;
    std::vector<Segment> segments;
    std::vector<std::string> outcomes;
    int64_t cut;
    int64_t timeouts;
};

// Time-out 100 ms; the device (or device 1, the answers') is away from
// 200 ms to 3 s.
std::vector<OutageCase> Cases() {
    return {
        {"an answer cut by the outage",
         false,
         {Frame(kRead, 0, 190000), CutAnswer(0, 195000), Mark(SegmentKind::kOutage, 0, 200000, 200000),
          Mark(SegmentKind::kBack, 0, 200000, 3000000), Frame(kRead, 0, 3100000), Frame(kOk, 0, 3110000)},
         {"outage", "ok"},
         1,
         0},
        {"a time-out before the outage stays one",
         false,
         {Frame(kRead, 0, 0), Mark(SegmentKind::kOutage, 0, 200000, 200000),
          Mark(SegmentKind::kBack, 0, 200000, 3000000)},
         {"timeout"},
         0,
         1},
        {"commands heard while the answers' device is away",
         true,
         {Frame(kRead, 0, 100000), Frame(kOk, 1, 110000), Mark(SegmentKind::kOutage, 1, 200000, 200000),
          Frame(kRead, 0, 300000), Frame(kRead, 0, 600000), Mark(SegmentKind::kBack, 1, 200000, 3000000),
          Frame(kRead, 0, 3100000), Frame(kOk, 1, 3110000), Frame(kRead, 0, 3300000)},
         {"ok", "outage", "outage", "ok", "timeout"},
         2,
         1},
    };
}

TEST(Outage, CutExchangesAreNotTimeOuts) {
    for (const OutageCase& c : Cases()) {
        kaltry::monitor::TrackerConfig config;
        config.timeout = 100000;
        config.devicePerDirection = c.twoDevices;
        monitortest::Tracked t = monitortest::Track(c.segments, config);
        EXPECT_EQ(Outcomes(t), c.outcomes) << c.what;
        EXPECT_EQ(t.tracker.stations[1].cut, c.cut) << c.what;
        EXPECT_EQ(t.tracker.stations[1].timeouts, c.timeouts) << c.what;
        EXPECT_EQ(t.tracker.line.outages, 1) << c.what;
        EXPECT_EQ(t.tracker.line.outageTotal, 2800000) << c.what;
        EXPECT_TRUE(t.tracker.away.empty()) << c.what;
        for (const auto& note : t.notes) {
            const bool mark = note.segment.kind == SegmentKind::kOutage || note.segment.kind == SegmentKind::kBack;
            if (mark || note.segment.cut) {
                EXPECT_NE(note.flags & kFlagOutage, 0u) << c.what << " #" << note.number;
            }
            if (note.segment.cut) {
                EXPECT_NE(note.flags & kFlagPartial, 0u) << c.what;
            }
        }
        const std::string table = kaltry::monitor::StationTable(t.tracker, t.tracker.lastSeen);
        EXPECT_NE(table.find("outages: 1 (a tapped device went away), 2.800 s without it"), std::string::npos) << table;
    }
}

// The marks keep the line's times: the first frame after the outage
// measures its gap from the last character heard before it.
TEST(Outage, MarksLeaveTheLinesTimesAlone) {
    const OutageCase c = Cases()[0];
    monitortest::Tracked t = monitortest::Track(c.segments);
    EXPECT_EQ(t.tracker.lastSeen, 3111000);
    EXPECT_EQ(t.notes[4].sincePrevious, 3100000 - 196000);
    EXPECT_EQ(t.notes[2].sincePrevious, -1);
}

// A device still away at the end: the open exchange is cut, and the table
// says the device is away.
TEST(Outage, ADeviceStillAwayAtTheEnd) {
    kaltry::monitor::TrackerConfig config;
    config.timeout = 100000;
    monitortest::Tracked t =
        monitortest::Track({Frame(kRead, 0, 0), Mark(SegmentKind::kOutage, 0, 50000, 50000)}, config);
    EXPECT_EQ(Outcomes(t), (std::vector<std::string>{"outage"}));
    const std::string table = kaltry::monitor::StationTable(t.tracker, t.tracker.lastSeen);
    EXPECT_NE(table.find("1 device(s) away now"), std::string::npos) << table;
}

// Written to a capture and read back: the same marks, the same cut frame,
// and so the same table as the live run's.
TEST(Outage, ACaptureOfAnOutageReplaysToTheSameTable) {
    for (const OutageCase& c : Cases()) {
        kaltry::monitor::TrackerConfig config;
        config.timeout = 100000;
        config.devicePerDirection = c.twoDevices;
        std::string file = kaltry::monitor::SectionHeaderBlock("test") + kaltry::monitor::InterfaceBlock("/dev/ttyA") +
                           kaltry::monitor::InterfaceBlock("/dev/ttyB");
        for (const Segment& s : c.segments) file += kaltry::monitor::PacketBlock(s, Direction::kUnknown);
        kaltry::monitor::CaptureContents contents;
        std::string error;
        ASSERT_TRUE(
            kaltry::monitor::ReadCapture(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &contents, &error))
            << error;
        ASSERT_EQ(contents.segments.size(), c.segments.size());
        for (size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(contents.segments[i].kind, c.segments[i].kind) << c.what << " " << i;
            EXPECT_EQ(contents.segments[i].first, c.segments[i].first) << c.what << " " << i;
            EXPECT_EQ(contents.segments[i].cut, c.segments[i].cut) << c.what << " " << i;
        }
        monitortest::Tracked live = monitortest::Track(c.segments, config);
        monitortest::Tracked replay = monitortest::Track(contents.segments, config);
        EXPECT_EQ(kaltry::monitor::StationTable(replay.tracker, replay.tracker.lastSeen),
                  kaltry::monitor::StationTable(live.tracker, live.tracker.lastSeen))
            << c.what;
    }
}

// The framer's cut: a frame in progress becomes a cut partial frame, and
// what follows the return is framed afresh.
TEST(Outage, TheFramerCutsTheFrameInProgress) {
    kaltry::monitor::Framer framer = kaltry::monitor::MakeFramer(0);
    std::vector<Segment> out;
    for (size_t i = 0; i < 5; ++i) kaltry::monitor::FeedCharacter(framer, kOk[i], 1000 + static_cast<Micros>(i), &out);
    kaltry::monitor::CutFramer(framer, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, SegmentKind::kPartial);
    EXPECT_TRUE(out[0].cut);
    for (size_t i = 0; i < kOk.size(); ++i) {
        kaltry::monitor::FeedCharacter(framer, kOk[i], 9000 + static_cast<Micros>(i), &out);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].kind, SegmentKind::kFrame);
    EXPECT_FALSE(out[1].cut);
    EXPECT_EQ(out[1].first, 9000);
}

}  // namespace
