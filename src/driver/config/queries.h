/*
 * Handlers that answer host queries into the request's data block and complete it.
 */
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

int32_t RegisterLimitsQuery(RequestBlock* request);  // kind 9
int32_t AddressTextQuery(RequestBlock* request);     // kind 13
int32_t DriverInformation(RequestBlock* request);    // kind 16

}  // namespace kaltry
