// The station address of a unit probe, given as decimal text.
#pragma once

#include <cstdint>

namespace kaltry {

// Leading white space skipped, an optional sign, then decimal digits up to
// the first other character; no digits give 0. Only a station that a frame
// can carry (0 to 255) is stored in *address, and true returned; any other
// number, however many digits it has, gives false and leaves *address alone.
bool ParseStationAddress(const char* text, int16_t* address);

}  // namespace kaltry
