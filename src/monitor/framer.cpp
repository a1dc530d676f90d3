/*
 * Cuts a stream of characters into segments, with one Framer holding the state of each device.
 * Characters gather in pending until an STX, a frame end, the size limit or a flush sends them
 * through HandOn, which appends the segment and starts afresh. inFrame decides whether an
 * unfinished run leaves as a partial frame or as garbage.
 */
#include "monitor/framer.h"

#include <algorithm>

#include "codec/wire.h"

namespace kaltry::monitor {
namespace {

// With nothing pending no segment is written, but the state is still reset. The scan has to
// restart together with the text, because its progress belongs to the characters just handed on.
void HandOn(Framer& framer, SegmentKind kind, std::vector<Segment>* out) {
    if (!framer.pending.bytes.empty()) {
        framer.pending.kind = kind;
        out->push_back(std::move(framer.pending));
    }
    framer.pending = Segment{};
    framer.pending.source = framer.source;
    framer.inFrame = false;
    framer.scan = FrameScan{0, 0};
}

void Append(Framer& framer, char c, Micros at) {
    Segment& s = framer.pending;
    if (s.bytes.empty()) {
        s.first = at;
    } else {
        s.longestGap = std::max(s.longestGap, at - s.last);
    }
    s.last = at;
    s.bytes.push_back(c);
}

}  // namespace

const char* SegmentKindName(SegmentKind kind) {
    switch (kind) {
        case SegmentKind::kFrame: return "frame";
        case SegmentKind::kPartial: return "partial";
        case SegmentKind::kGarbage: return "garbage";
        case SegmentKind::kOutage: return "outage";
        case SegmentKind::kBack: return "back";
    }
    return "?";
}

const char* DirectionName(Direction direction) {
    switch (direction) {
        case Direction::kCommand: return "command";
        case Direction::kAnswer: return "answer";
        case Direction::kUnknown: return "?";
    }
    return "?";
}

Framer MakeFramer(int source) {
    Framer framer;
    framer.source = source;
    framer.pending.source = source;
    return framer;
}

void FeedCharacter(Framer& framer, char c, Micros at, std::vector<Segment>* out) {
    if (c == wire::kStx) {
        // What came before must leave first, or the STX would be appended to it. Directly after a
        // finished frame nothing is pending, so no empty garbage segment appears.
        HandOn(framer, framer.inFrame ? SegmentKind::kPartial : SegmentKind::kGarbage, out);
        framer.inFrame = true;
        Append(framer, c, at);
        return;
    }
    Append(framer, c, at);
    if (!framer.inFrame) return;
    const std::string& text = framer.pending.bytes;
    const int32_t length = static_cast<int32_t>(text.size());
    if (ScanFrameEnd(text.data(), length, framer.scan) >= 0) {
        HandOn(framer, SegmentKind::kFrame, out);
    } else if (length >= wire::kFrameArea) {
        // No port holds more: what follows cannot belong to this frame.
        HandOn(framer, SegmentKind::kPartial, out);
    }
}

void FlushIdleGarbage(Framer& framer, Micros now, Micros idle, std::vector<Segment>* out) {
    if (!framer.inFrame && !framer.pending.bytes.empty() && now - framer.pending.last >= idle) {
        HandOn(framer, SegmentKind::kGarbage, out);
    }
}

void FlushFramer(Framer& framer, std::vector<Segment>* out) {
    HandOn(framer, framer.inFrame ? SegmentKind::kPartial : SegmentKind::kGarbage, out);
}

void CutFramer(Framer& framer, std::vector<Segment>* out) {
    const size_t before = out->size();
    FlushFramer(framer, out);
    // Only what this call appended is marked: the vector may still hold segments from earlier
    // calls, whose cut flag must not change.
    for (size_t i = before; i < out->size(); ++i) (*out)[i].cut = (*out)[i].kind == SegmentKind::kPartial;
}

}  // namespace kaltry::monitor
