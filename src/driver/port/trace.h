#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Hands a trace to the host's trace routine as the port's trace mode allows:
// mode 0 every call, mode 2 only while the port's status is nonzero.
void PortTrace(PortRecord* port, const char* text, const void* buffer, int16_t length);

}  // namespace kaltry
