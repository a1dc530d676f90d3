// A small seeded generator (splitmix64) for random faults and line noise:
// the same seed and the same traffic give the same faults on every
// platform, which the standard library's distributions do not promise.
#pragma once

#include <cstdint>

namespace kaltry::sim {

struct Random {
    uint64_t state;
};

Random MakeRandom(uint64_t seed);
uint64_t NextRandom(Random& random);
// Uniform in [0, 1).
double NextUnit(Random& random);
// Uniform in [0, bound); 0 when bound is 0.
uint32_t NextBelow(Random& random, uint32_t bound);

}  // namespace kaltry::sim
