#pragma once

#include <cstdint>

#include "host/records.h"
#include "port/request_call.h"

namespace kaltry {

// Takes the request on, selects the handler by kind and returns its result.
int32_t DispatchRequest(RequestBlock* request);

// Carries out a request that was put off: it was taken on, stamped and its
// block read when it was submitted.
int32_t RunPutOffRequest(RequestCall& call, int8_t kind);

}  // namespace kaltry
