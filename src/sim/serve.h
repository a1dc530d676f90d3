// Carrying out a parsed command on a station and writing the answer's data.
#pragma once

#include <cstdint>

#include "sim/command.h"
#include "sim/station.h"

namespace kaltry::sim {

// Room for the longest data text: 999 bits of a bit read.
constexpr int kAnswerDataLimit = 1024;

struct AnswerBody {
    bool ok;                       // "OK" or "ER"
    uint8_t code;                  // after "ER": two hexadecimal digits
    char data[kAnswerDataLimit];   // after "OK": values or text
    int dataLength;
    int valueWidth;                // characters per value: 1 for bits, 4 for words, 0 otherwise
};

void SetError(AnswerBody& body, uint8_t code);

// Reads change nothing; writes change the station only when they succeed
// as a whole (a write that runs past the end of its area changes nothing
// and answers kCodeRange).
void ServeCommand(Station& station, const Command& command, AnswerBody* body);

// Drops the last value (delta -1) or adds the value of the register after
// the last one read (delta +1, wrapping to register 0 at the end of the
// area) to an "OK" answer that carries values. Nothing else is changed.
void AdjustValueCount(const Station& station, const Command& command, AnswerBody& body, int delta);

}  // namespace kaltry::sim
