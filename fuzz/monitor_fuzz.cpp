// Fuzz target of the monitor's decoding: any bytes on one or two tapped
// devices, at any times. Checks the invariants of docs/monitor-invariants.md:
// nothing is lost or doubled (M1), segments are what their kind says (M2),
// times are in order (M3), every command ends in one exchange (M4), and a
// capture of the segments reads back as they were (M5).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/input.h"
#include "fuzz/invariant.h"
#include "monitor/capture.h"
#include "monitor/framer.h"
#include "monitor/station_table.h"
#include "monitor/tracker.h"

namespace {

using kaltry::monitor::Micros;
using kaltry::monitor::Segment;
using kaltry::monitor::SegmentKind;

void CheckSegment(const Segment& s) {
    REQUIRE("M2", !s.bytes.empty());
    // The search starts at the second character, so an STX that opens the segment is allowed and
    // stx reports only a further one. The emptiness check has to come first, because the cases
    // below read bytes[0].
    const size_t stx = s.bytes.find('\x02', 1);
    switch (s.kind) {
        // Garbage may hold no STX at all, not even at the start: an STX begins a partial or a
        // frame.
        case SegmentKind::kGarbage: REQUIRE("M2", s.bytes.find('\x02') == std::string::npos); break;
        case SegmentKind::kPartial:
            REQUIRE("M2", s.bytes[0] == '\x02' && stx == std::string::npos);
            REQUIRE("M2", s.bytes.find("\x03\r") == std::string::npos);
            break;
        case SegmentKind::kFrame:
            REQUIRE("M2", s.bytes[0] == '\x02' && stx == std::string::npos);
            // find gives the first ETX CR, so comparing it with the last two places also rules out
            // an earlier one. STX, A, ETX, CR has size 4 and must give 2.
            REQUIRE("M2", s.bytes.find("\x03\r") == s.bytes.size() - 2);
            break;
        case SegmentKind::kOutage:
        case SegmentKind::kBack: REQUIRE("M2", false); break;  // a framer never makes outage marks
    }
    // For a segment of a single moment, first equals last, and longestGap can then only be 0.
    REQUIRE("M3", s.first <= s.last && s.longestGap <= s.last - s.first && s.longestGap >= 0);
}

}  // namespace

// Four bytes of settings come first (gap limit, two of timeout with the low one first, direction
// flag), and the rest are chunks. The characters pass through the framers, then the tracker, then
// a capture and back, and each stage is checked against the data of an earlier one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input{data, size};
    kaltry::monitor::TrackerConfig config;
    config.gapLimit = static_cast<Micros>(input.Byte()) * 100;
    // The added 1 keeps the timeout above zero: the range is 1 to 655351.
    config.timeout = static_cast<Micros>(input.U16()) * 10 + 1;
    config.devicePerDirection = (input.Byte() & 1) != 0;
    kaltry::monitor::Framer framers[2] = {kaltry::monitor::MakeFramer(0), kaltry::monitor::MakeFramer(1)};
    std::string fed[2];
    std::vector<Segment> segments;
    Micros now = 1700000000000000;
    // Chunks: a byte of source and delay, a byte of length, the characters.
    while (input.at < input.size) {
        // The low bit picks the source and the other seven bits the delay. A head of 0x05 means
        // source 1 after 2 * 250 = 500.
        const uint8_t head = input.Byte();
        const int source = head & 1;
        now += static_cast<Micros>(head >> 1) * 250;
        const size_t length = input.Byte();
        // The stated length may exceed what is left of the input. Stopping at its end keeps the
        // zeros that Byte gives there out of both fed and the framer.
        for (size_t i = 0; i < length && input.at < input.size; ++i) {
            const char c = static_cast<char>(input.Byte());
            fed[source].push_back(c);
            kaltry::monitor::FeedCharacter(framers[source], c, now + static_cast<Micros>(i) * 10, &segments);
        }
        // Characters arrive in order: the next chunk comes after this one.
        now += static_cast<Micros>(length) * 10;
        kaltry::monitor::FlushIdleGarbage(framers[source], now + 5000, 2000, &segments);
    }
    // Without this last flush, characters still held in a framer would be missing from the
    // segments and the M1 comparison would fail.
    for (auto& framer : framers) kaltry::monitor::FlushFramer(framer, &segments);

    std::string heard[2];
    for (const Segment& s : segments) {
        CheckSegment(s);
        // The two sources interleave in segments, so the bytes are joined for each source apart.
        // Equality with fed then shows loss, doubling and reordering alike.
        heard[s.source] += s.bytes;
    }
    REQUIRE("M1", heard[0] == fed[0] && heard[1] == fed[1]);

    kaltry::monitor::Tracker tracker = kaltry::monitor::MakeTracker(config);
    std::vector<kaltry::monitor::FrameNote> notes;
    std::vector<kaltry::monitor::ExchangeRecord> exchanges;
    for (const Segment& s : segments) {
        kaltry::monitor::TrackTime(tracker, s.first, &exchanges);
        kaltry::monitor::TrackSegment(tracker, s, &notes, &exchanges);
    }
    // This has to precede the counts below: a command still open would be in commands but in none
    // of answers, timeouts or cut.
    kaltry::monitor::FinishTracking(tracker, &exchanges);
    REQUIRE("M4", notes.size() == segments.size());
    int64_t commands = 0;
    for (const auto& [station, figures] : tracker.stations) {
        commands += figures.commands;
        // Checked apart from the sum, which a negative count could balance: 2 answers and -1
        // timeouts also add up to 1 command.
        REQUIRE("M4", figures.answers <= figures.commands);
        REQUIRE("M4", figures.answers + figures.timeouts + figures.cut == figures.commands);
    }
    int64_t ended = 0;
    // Records with an empty command belong to no counted command and are left out of the total.
    for (const auto& record : exchanges) ended += record.command.empty() ? 0 : 1;
    REQUIRE("M4", ended == commands);
    (void)kaltry::monitor::StationTable(tracker, tracker.lastSeen);

    std::string file = kaltry::monitor::SectionHeaderBlock("fuzz") + kaltry::monitor::InterfaceBlock("a") +
                       kaltry::monitor::InterfaceBlock("b");
    // Packets are written in the order of the notes, one for each segment by the M4 check above,
    // so segment i has to come back at index i.
    for (const auto& note : notes) file += kaltry::monitor::PacketBlock(note.segment, note.direction);
    kaltry::monitor::CaptureContents contents;
    std::string error;
    REQUIRE("M5", kaltry::monitor::ReadCapture(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &contents,
                                               &error));
    // Equal sizes also keep the index into contents.segments in range below.
    REQUIRE("M5", contents.segments.size() == segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& a = segments[i];
        const Segment& b = contents.segments[i];
        // The file was written from the notes, but the comparison is with the framers' own
        // segments, so a note that altered its segment fails here too.
        REQUIRE("M5", a.kind == b.kind && a.source == b.source && a.first == b.first && a.last == b.last &&
                          a.longestGap == b.longestGap && a.bytes == b.bytes);
    }
    return 0;
}
