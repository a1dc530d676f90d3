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

}  // namespace kaltry
