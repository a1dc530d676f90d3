// The host's region library: request queues, serial channels, parameters,
// error reports and the serial-driver layer. The driver does not define these
// routines; the loading process does (on Windows they are imported from the
// host's region library by ordinal). They are declared in the host's C header.
#pragma once

#include "host/records.h"

namespace kaltry {

// QueueRemove reports a removal in the low byte of its result only.
inline bool QueueRemoved(int16_t result) { return (result & 0xFF) != 0; }

}  // namespace kaltry
