// Checks on what the host hands over, made before a handler touches it. A
// request whose data block is missing, or whose open block names no record
// or no unit table, is refused with status 15 and completed: nothing behind
// a null address is read or written.
#pragma once

#include "host/records.h"

namespace kaltry {

// True when the request's kind reads or writes its data block and the block
// is null, or, for an open (kind 1), when the open block names no port
// record, or a unit count above 0 without a unit table. Kinds whose data
// the driver never looks at (7, 8, 10, 11, 12, 15, 17, 18, 19, 22), the
// channel request (2, whose block is the channel layer's) and reads and
// writes that move no values need no block.
bool HostInputUnusable(const RequestBlock* request);

// A refused request is completed with RefuseHostInput (entry/complete.h).

}  // namespace kaltry
