// The answer frame the controller sends:
//
//   STX, station as two upper-case hexadecimal digits, "01",
//   "OK" and the data text, or "ER" and the error code as two upper-case
//   hexadecimal digits,
//   the checksum: the sum of every character after STX up to the last
//   character before it, modulo 256, as two upper-case hexadecimal digits,
//   ETX, CR.
//
// For example station 1 answering two words 0x1234 and 0xABCD sends
// STX "0101OK1234ABCD" "30" ETX CR.
#pragma once

#include "sim/serve.h"

namespace kaltry::sim {

constexpr int kAnswerFrameLimit = kAnswerDataLimit + 16;

struct AnswerShape {
    bool badChecksum;  // send the checksum plus one
    bool stray;        // one `strayCharacter` before the STX
    char strayCharacter;
};

// Writes the frame into `out`; returns its length, or 0 when it does not fit.
int ComposeAnswer(int station, const AnswerBody& body, const AnswerShape& shape, char* out, int capacity);

}  // namespace kaltry::sim
