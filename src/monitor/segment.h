// What the monitor cuts a tapped line into: frames (STX ... ETX CR), frames
// that never ended (partial), and characters outside any frame (garbage),
// each with the times of its first and last character.
#pragma once

#include <cstdint>
#include <string>

namespace kaltry::monitor {

// Microseconds on the wall clock (since 1970), as the capture file keeps them.
using Micros = int64_t;

enum class SegmentKind : uint8_t { kFrame, kPartial, kGarbage };

// Who wrote it: the host (a command frame) or a controller (an answer).
enum class Direction : uint8_t { kUnknown, kCommand, kAnswer };

struct Segment {
    SegmentKind kind = SegmentKind::kGarbage;
    int source = 0;         // which tapped device (the capture's interface)
    Micros first = 0;       // arrival of the first character
    Micros last = 0;        // arrival of the last character
    Micros longestGap = 0;  // the longest time between two of its characters
    std::string bytes;      // as they were on the line
};

const char* SegmentKindName(SegmentKind kind);   // "frame", "partial", "garbage"
const char* DirectionName(Direction direction);  // "?", "command", "answer"

}  // namespace kaltry::monitor
