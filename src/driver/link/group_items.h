// The register addresses that a grouped read frame names, read back from
// the frame itself while it is in flight.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Room for the items of any frame that fits txBuffer.
constexpr int16_t kGroupItemRoom = 100;

// Reads the item addresses of the grouped read ("WRR") frame in txBuffer,
// in frame order, into addresses (capacity entries). Returns the number of
// items, or -1 when txBuffer does not hold a well-formed grouped read.
int16_t GroupItemAddresses(const PortRecord* port, int32_t* addresses, int16_t capacity);

}  // namespace kaltry
