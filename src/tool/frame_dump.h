// Readable dumps of the frames the driver traces.
//
//   -> Transmit       STX "01010WRDD0100,02" sum 72 ok ETX CR  (21 bytes)
//                     02 30 31 30 31 30 57 52 44 44 30 31 30 30 2C 30 32 37 32 03 0D
//
// Control characters are named (STX, ETX, CR, others as <0xNN>), printable
// runs are quoted, and the two checksum digits before ETX CR are shown with
// the sum computed over the characters after the STX: "ok", or the sum the
// characters really give.
#pragma once

#include <cstdint>
#include <string>

namespace kaltry::tool {

// The annotated text of a frame or answer: the first line above, without
// the direction, label and length.
std::string AnnotateFrame(const char* bytes, int length);
// Hexadecimal bytes, `perLine` to a line, each line started by `indent`.
std::string HexBytes(const char* bytes, int length, int perLine, const std::string& indent);
// "->" for what the driver sent (labels "Transmit" and "ReTransmit"), "<-"
// for what it received.
const char* TraceDirection(const char* label);
// What the marker of an answer says: "marker OK", "marker ER, code 07: an
// error answer (the driver's label names a well-formed answer, whatever
// its marker)"; "" when the characters hold no marker.
std::string DescribeAnswerMarker(const char* bytes, int length);
// Both lines for one trace call, ending in a newline.
std::string DumpTrace(const char* label, const char* bytes, int length);

}  // namespace kaltry::tool
