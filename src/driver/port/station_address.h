// The station address of a unit probe, given as decimal text.
#pragma once

#include <cstdint>

namespace kaltry {

// Leading white space skipped, an optional sign, then decimal digits up to
// the first other character; no digits give 0. The low 16 bits are kept, as
// a signed number.
int16_t ParseStationAddress(const char* text);

}  // namespace kaltry
