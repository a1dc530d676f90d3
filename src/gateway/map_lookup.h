// Which blocks of the map a request touches, and whether it may.
#pragma once

#include <cstdint>
#include <vector>

#include "gateway/gateway_map.h"
#include "gateway/request.h"

namespace kaltry::gateway {

// Modbus elements [first, first + count) of one block (offsets from the
// block's first address).
struct Piece {
    int block;  // index into GatewayMap::blocks
    int first;
    int count;
};

// The pieces that cover the request, in address order. Returns 0, or
// kIllegalDataAddress when an address is not mapped for that unit and
// table, when a write touches a block that is not writable or covers part
// of a 32-bit value.
uint8_t Resolve(const GatewayMap& map, const ModbusRequest& request, std::vector<Piece>* pieces);

// Whether the request reads the unit's diagnostic block, wholly (the
// diagnostic block is not mixed with mapped registers).
bool ReadsDiagnostics(const GatewayMap& map, const ModbusRequest& request);

}  // namespace kaltry::gateway
