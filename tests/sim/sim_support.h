// Helpers for the simulator tests. Frames and checksums are built here
// from their textual form, independently of the simulator's own code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "../support/literal_frames.h"

#include "sim/line.h"

namespace simtest {

using kaltry::sim::Line;
using kaltry::sim::Micros;

using testframes::Framed;
using testframes::SumDigits;

struct Emitted {
    Micros at;
    char value;
};

// Takes every character the line emits up to `until`, each at the exact
// time the line names for it.
inline std::vector<Emitted> Drain(Line& line, Micros from, Micros until) {
    std::vector<Emitted> out;
    Micros now = from;
    for (;;) {
        const Micros next = kaltry::sim::NextEmission(line, now);
        if (next == kaltry::sim::kNever || next > until) break;
        now = next > now ? next : now;
        char buffer[256];
        const int count = kaltry::sim::Poll(line, now, buffer, sizeof buffer);
        for (int i = 0; i < count; ++i) out.push_back(Emitted{now, buffer[i]});
        if (count == 0 && kaltry::sim::NextEmission(line, now) <= now) break;  // nothing more will come now
    }
    return out;
}

inline std::string Text(const std::vector<Emitted>& emitted) {
    std::string text;
    for (const Emitted& e : emitted) text += e.value;
    return text;
}

constexpr Micros kLongAfter = 10 * 1000 * 1000;

// Feeds one frame at `at` and returns everything answered within 10 s.
inline std::string Exchange(Line& line, const std::string& frame, Micros at = 0) {
    kaltry::sim::Feed(line, frame.data(), static_cast<int>(frame.size()), at);
    return Text(Drain(line, at, at + kLongAfter));
}

inline kaltry::sim::LineConfig Config(std::vector<int> stations = {1}) {
    kaltry::sim::LineConfig config;
    config.stations = std::move(stations);
    return config;
}

}  // namespace simtest
