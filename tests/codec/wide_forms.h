// For tests of the codec's wide character routines: runs a block with the
// plain forms forced, and generates the values the comparisons use.
#pragma once

#include <cstdint>

#include "codec/cpu_features.h"

namespace codec_test {

// While it lives, the codec takes its plain character routines.
struct PlainRoutines {
    PlainRoutines() { kaltry::ForcePlainCharacterRoutines(true); }
    ~PlainRoutines() { kaltry::ForcePlainCharacterRoutines(false); }
    PlainRoutines(const PlainRoutines&) = delete;
    PlainRoutines& operator=(const PlainRoutines&) = delete;
};

// A small generator whose values cover every byte, and whose sequence is
// the same on every run.
struct Generated {
    uint32_t state;
    explicit Generated(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t Below(uint32_t limit) { return Next() % limit; }
};

}  // namespace codec_test
