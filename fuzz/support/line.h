// The controller's side of the line: answers composed for the frame the
// driver wrote last, so that the fuzzer's bytes reach the decoder.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/input.h"

namespace fuzz {

// STX, body, the two checksum digits of the body's byte sum, ETX, CR.
std::string Framed(const std::string& body);

// An answer to frame (what the driver wrote) in a shape the input chooses:
// the values the frame asks for, one fewer or one more, "ER" with a code,
// or neither marker; digits and bits come from the input.
std::string AnswerTo(const std::string& frame, Input& in);

}  // namespace fuzz
