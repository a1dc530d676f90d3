// Takes the next pending request (or group of requests) of a port, writes
// its frame into txBuffer and moves the requests it answers to sentQueue.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// 1 when a frame was built, 0 when an exchange is in flight or nothing waits.
int32_t BuildFrame(PortRecord* port);

}  // namespace kaltry
