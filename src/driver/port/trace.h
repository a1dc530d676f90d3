#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Hands a trace to the host's trace routine as the port's trace mode allows:
// every call in KALTRY_TRACE_EVERY_FRAME (0), only while the port's status
// is nonzero in KALTRY_TRACE_FAILED_ONLY (2), none in any other mode.
void PortTrace(PortRecord* port, const char* text, const void* buffer, int16_t length);

}  // namespace kaltry
