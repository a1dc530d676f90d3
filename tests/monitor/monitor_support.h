// Helpers of the monitor's unit tests: a line as characters with their
// times, cut and tracked as the monitor does. Frames are written here
// literally or framed by Framed(), never by the monitor's own code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "../support/literal_frames.h"

#include "monitor/framer.h"
#include "monitor/tracker.h"

namespace monitortest {

using kaltry::monitor::Micros;
using kaltry::monitor::Segment;

using testframes::Framed;
using testframes::SumDigits;

// What the line carried: characters from `at` on, `step` microseconds apart.
struct Burst {
    Micros at;
    std::string bytes;
    Micros step = 100;
    int source = 0;
};

// Cuts the bursts (in order) into segments, the end of input included.
inline std::vector<Segment> Cut(const std::vector<Burst>& bursts) {
    std::vector<kaltry::monitor::Framer> framers;
    for (int i = 0; i < 2; ++i) framers.push_back(kaltry::monitor::MakeFramer(i));
    std::vector<Segment> out;
    for (const Burst& burst : bursts) {
        for (size_t i = 0; i < burst.bytes.size(); ++i) {
            kaltry::monitor::FeedCharacter(framers[static_cast<size_t>(burst.source)], burst.bytes[i],
                                           burst.at + static_cast<Micros>(i) * burst.step, &out);
        }
    }
    for (auto& framer : framers) kaltry::monitor::FlushFramer(framer, &out);
    return out;
}

struct Tracked {
    kaltry::monitor::Tracker tracker;
    std::vector<kaltry::monitor::FrameNote> notes;
    std::vector<kaltry::monitor::ExchangeRecord> exchanges;
};

inline Tracked Track(const std::vector<Segment>& segments, kaltry::monitor::TrackerConfig config = {}) {
    Tracked t{kaltry::monitor::MakeTracker(config), {}, {}};
    for (const Segment& given : segments) {
        // As the monitor does: the segment and its note live only for the
        // call, and what the tracker keeps must be its own.
        std::vector<kaltry::monitor::FrameNote> notes;
        {
            const Segment segment = given;
            kaltry::monitor::TrackTime(t.tracker, segment.first, &t.exchanges);
            kaltry::monitor::TrackSegment(t.tracker, segment, &notes, &t.exchanges);
        }
        for (const auto& note : notes) t.notes.push_back(note);
    }
    kaltry::monitor::FinishTracking(t.tracker, &t.exchanges);
    return t;
}

}  // namespace monitortest
