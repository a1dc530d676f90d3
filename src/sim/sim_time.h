// Times of the simulator: microseconds on the caller's clock (a virtual
// clock in tests, the monotonic clock in the real-time runner).
#pragma once

#include <cstdint>

namespace kaltry::sim {

using Micros = int64_t;

constexpr Micros kNever = INT64_MAX;
constexpr Micros kMillisecond = 1000;

// Bits per character on the line: start bit, 8 data bits, stop bit.
constexpr int kBitsPerCharacter = 10;

// The moment the index-th character (0 first) of a run that starts at
// `start` has been completely sent at `baud`; a baud of 0 sends a run at
// once. Computed from the run's start, so long runs do not drift.
inline Micros CharacterEnd(Micros start, int64_t index, uint32_t baud) {
    if (baud == 0) return start;
    return start + (index + 1) * kBitsPerCharacter * 1000000 / baud;
}

}  // namespace kaltry::sim
