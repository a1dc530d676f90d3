// What one frame on a tapped line is: a command frame (the host's), an
// answer (a controller's) or neither, whether its checksum holds, and its
// fields. Commands are read by the controller simulator's own parser
// (sim/command.h), answers by the driver's codec (codec/parse.h): the
// monitor keeps no grammar of its own.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/segment.h"
#include "sim/command.h"

namespace kaltry::monitor {

enum class FrameClass : uint8_t { kCommand, kAnswer, kUnknown };

struct FrameInfo {
    FrameClass cls = FrameClass::kUnknown;
    bool complete = false;    // STX ... ETX CR
    bool checksumOk = false;  // the two digits before ETX CR match the sum after STX
    int checksumSent = -1;    // the digits as sent (-1: not hexadecimal)
    int checksumSum = 0;      // the low byte of the sum of the characters
    int station = -1;         // the two digits after STX (-1: not hexadecimal)
    // Commands: the parse by the controller's rules, 0 or the code a
    // controller would answer with.
    // Its `data` is not kept (it would point into the characters read): the
    // write data starts at byte `dataAt` of the segment's characters.
    sim::Command command{};
    int dataAt = -1;
    int commandCode = 0;
    char name[4] = {0};  // the three letters after "010" (commands) or of the marker (answers), as sent
    // Answers.
    bool ok = false;     // "OK" (else "ER")
    int errorCode = -1;  // after "ER"
    std::string data;    // the data text (hexadecimal, cut as the codec cuts it)
};

Direction DirectionOf(FrameClass cls);

// Reads a segment's characters. Partial frames are classified by their
// start; garbage is kUnknown.
FrameInfo ClassifySegment(const Segment& segment);

// The meaning of a controller's error code; "unknown code" for others.
const char* ErrorMeaning(int code);

}  // namespace kaltry::monitor
