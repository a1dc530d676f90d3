/*
 * Steps a 64-bit counter and scrambles each value, so one number is the whole state.
 */
#include "sim/random.h"

namespace kaltry::sim {

Random MakeRandom(uint64_t seed) { return Random{seed}; }

uint64_t NextRandom(Random& random) {
    uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, which a double holds exactly; divided by 2^53 they stay below 1.
double NextUnit(Random& random) { return static_cast<double>(NextRandom(random) >> 11) * (1.0 / 9007199254740992.0); }

uint32_t NextBelow(Random& random, uint32_t bound) {
    if (bound == 0) return 0;
    return static_cast<uint32_t>(NextRandom(random) % bound);
}

}  // namespace kaltry::sim
