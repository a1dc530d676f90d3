// Cutting one tapped device's characters into segments by the protocol's
// own framing: a frame starts at STX and ends at the first ETX directly
// followed by CR (the codec's ScanFrameEnd). Characters before an STX are
// garbage; an STX inside a frame ends that frame as a partial one and
// starts the next (resynchronisation); so does a frame that grows past the
// longest frame a port can hold. Silences never cut anything: they are
// measured (Segment::longestGap).
#pragma once

#include <vector>

#include "codec/frame_end.h"
#include "monitor/segment.h"

namespace kaltry::monitor {

struct Framer {
    int source = 0;
    bool inFrame = false;
    Segment pending;  // the characters not yet handed on
    FrameScan scan{0, 0};
};

Framer MakeFramer(int source);

// One character that arrived at `at`; finished segments are appended to *out.
void FeedCharacter(Framer& framer, char c, Micros at, std::vector<Segment>* out);

// Garbage that has lain `idle` microseconds by `now` is handed on, so that
// a live view shows it without waiting for the next frame. Frames wait.
void FlushIdleGarbage(Framer& framer, Micros now, Micros idle, std::vector<Segment>* out);

// The end of the input: whatever is pending, as garbage or a partial frame.
void FlushFramer(Framer& framer, std::vector<Segment>* out);

// The device went away: the same, the partial frame marked as cut, and the
// framer ready for the device's return.
void CutFramer(Framer& framer, std::vector<Segment>* out);

}  // namespace kaltry::monitor
