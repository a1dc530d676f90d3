#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Resets the request, selects the handler by kind and returns its result.
int32_t DispatchRequest(RequestBlock* request);

}  // namespace kaltry
