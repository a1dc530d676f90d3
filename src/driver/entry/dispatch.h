#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Resets the request, selects the handler by kind and returns its result.
int32_t DispatchRequest(RequestBlock* request);

// Carries out a port-bound request that was put off (entry/deferred.h): it
// was reset and stamped when it was submitted.
int32_t DispatchDeferred(RequestBlock* request);

}  // namespace kaltry
