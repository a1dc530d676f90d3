// Fuzz target of the capture reader: any file. Checks the invariants of
// docs/monitor-invariants.md: a file is read or refused with the byte
// offset of the fault (C1), within its bytes (AddressSanitizer), and what
// is read writes back to a file that reads the same (C2); replaying it
// through the monitor's decoding never fails (C3).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/invariant.h"
#include "monitor/capture.h"
#include "monitor/station_table.h"
#include "monitor/tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file in a block of exactly its size.
    std::vector<uint8_t> file(data, data + size);
    kaltry::monitor::CaptureContents contents;
    std::string error;
    if (!kaltry::monitor::ReadCapture(file.data(), file.size(), &contents, &error)) {
        REQUIRE("C1", error.rfind("at byte ", 0) == 0);
        const size_t offset = std::stoull(error.substr(8));
        REQUIRE("C1", offset <= size);
        return 0;
    }
    REQUIRE("C2", contents.segments.size() == contents.directions.size());
    std::string again = kaltry::monitor::SectionHeaderBlock("fuzz");
    for (const std::string& name : contents.interfaces) {
        again += kaltry::monitor::InterfaceBlock(name.size() > 1000 ? name.substr(0, 1000) : name);
    }
    kaltry::monitor::TrackerConfig config;
    config.devicePerDirection = contents.interfaces.size() > 1;
    kaltry::monitor::Tracker tracker = kaltry::monitor::MakeTracker(config);
    for (size_t i = 0; i < contents.segments.size(); ++i) {
        const kaltry::monitor::Segment& s = contents.segments[i];
        REQUIRE("C2", s.source >= 0 && static_cast<size_t>(s.source) < contents.interfaces.size());
        again += kaltry::monitor::PacketBlock(s, contents.directions[i]);
        kaltry::monitor::TrackTime(tracker, s.first, nullptr);
        kaltry::monitor::TrackSegment(tracker, s, nullptr, nullptr);
    }
    kaltry::monitor::FinishTracking(tracker, nullptr);
    (void)kaltry::monitor::StationTable(tracker, tracker.lastSeen);
    kaltry::monitor::CaptureContents reread;
    REQUIRE("C2", kaltry::monitor::ReadCapture(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &reread,
                                               &error));
    REQUIRE("C2", reread.segments.size() == contents.segments.size());
    for (size_t i = 0; i < reread.segments.size(); ++i) {
        REQUIRE("C2", reread.segments[i].bytes == contents.segments[i].bytes &&
                          reread.segments[i].last == contents.segments[i].last &&
                          reread.segments[i].kind == contents.segments[i].kind);
    }
    return 0;
}
