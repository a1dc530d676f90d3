// The one completion step for every finished request, and the translation
// of driver status codes into host error codes.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Rows in table order, ended by a row whose status is -1.
extern const ErrorMapEntry errorMap[];

// Translates status, converts stamp, clears busy and calls onComplete.
// Returns onComplete's result, or 0 when there is none. The caller has stored
// the final status; afterwards the request belongs to the host again.
int32_t CompleteRequest(RequestBlock* request);

// A port-bound request for a port that is not open (any more): status 18,
// completed. A trace hook (kind 15), whose onComplete field holds the trace
// routine, is completed without calling it; the result is then 0.
int32_t CompleteAsBadPort(RequestBlock* request);

}  // namespace kaltry
