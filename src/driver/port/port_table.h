// The table of open ports, indexed by port index.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

constexpr int16_t portLimit = KALTRY_PORT_LIMIT;

extern PortRecord* portTable[portLimit];

// The open port at index, or null when the index is out of range or the
// slot is empty. Timer and receive routines use it, so that a routine that
// runs after its port was closed does nothing.
PortRecord* PortAt(int32_t index);

}  // namespace kaltry
