// What the monitor cuts a tapped line into: frames (STX ... ETX CR), frames
// that never ended (partial), and characters outside any frame (garbage),
// each with the times of its first and last character; and the marks of a
// tapped device that went away (outage: first and last are the moment it
// was lost) and came back (back: first is the moment it was lost, last the
// moment it was open again), which carry no characters.
#pragma once

#include <cstdint>
#include <string>

namespace kaltry::monitor {

// Microseconds on the wall clock (since 1970), as the capture file keeps them.
using Micros = int64_t;

enum class SegmentKind : uint8_t { kFrame, kPartial, kGarbage, kOutage, kBack };

// Who wrote it: the host (a command frame) or a controller (an answer).
enum class Direction : uint8_t { kUnknown, kCommand, kAnswer };

struct Segment {
    SegmentKind kind = SegmentKind::kGarbage;
    int source = 0;         // which tapped device (the capture's interface)
    Micros first = 0;       // arrival of the first character
    Micros last = 0;        // arrival of the last character
    Micros longestGap = 0;  // the longest time between two of its characters
    std::string bytes;      // as they were on the line
    bool cut = false;       // a partial frame that ended because its device went away
};

const char* SegmentKindName(SegmentKind kind);   // "frame", "partial", "garbage", "outage", "back"
const char* DirectionName(Direction direction);  // "?", "command", "answer"

}  // namespace kaltry::monitor
