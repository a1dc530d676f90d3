// Whether a device's timestamps can be trusted to the character. A USB
// serial adapter without low-latency mode hands on what it received only
// when its latency timer runs out (often every 16 ms): reads then come in
// steps of that timer, several characters at once, and every gap the
// monitor measures is a multiple of it.
#pragma once

#include <cstdint>

#include "monitor/segment.h"

namespace kaltry::monitor {

struct QuantumWatch {
    Micros lastRead = -1;
    int64_t intervals = 0;             // between two reads that carried characters, shorter than a second
    int64_t onStep[4] = {0, 0, 0, 0};  // of them, those close to a multiple of each candidate step
    bool warned = false;
};

// The candidate steps: 32, 16, 8 and 4 ms.
constexpr Micros kQuantumSteps[4] = {32000, 16000, 8000, 4000};

// A read that carried characters, at `at`.
void NoteRead(QuantumWatch& watch, Micros at);

// The step the reads keep to (once enough of them have been seen), or 0.
Micros QuantisedStep(const QuantumWatch& watch);

}  // namespace kaltry::monitor
