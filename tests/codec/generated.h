// A small generator for the codec tests' generated cases: its values cover
// every byte, and its sequence is the same on every run.
#pragma once

#include <cstdint>

namespace codec_test {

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
