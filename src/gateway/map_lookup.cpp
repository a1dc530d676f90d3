/*
 * Splits a request's address range into runs that each lie in one map block, and refuses the whole
 * request at the first unmapped address. A separate check recognises reads that fall wholly within
 * the diagnostic registers.
 */
#include "gateway/map_lookup.h"

#include <algorithm>

namespace kaltry::gateway {

uint8_t Resolve(const GatewayMap& map, const ModbusRequest& request, std::vector<Piece>* pieces) {
    pieces->clear();
    int at = request.address;
    const int end = request.address + request.count;
    while (at < end) {
        int found = -1;
        for (size_t i = 0; i < map.blocks.size(); ++i) {
            const MapBlock& b = map.blocks[i];
            if (b.unit == request.unit && b.table == request.table && at >= b.address && at < b.address + b.count) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0) return kIllegalDataAddress;
        const MapBlock& b = map.blocks[static_cast<size_t>(found)];
        // A read of 10 at address 5 over blocks 0-9 and 10-19 gives {0, 5, 5}, then {1, 0, 5}.
        Piece piece{found, at - b.address, std::min(end, b.address + b.count) - at};
        if (request.write) {
            // At two elements per value, a write piece with first 1 or count 3 would split a
            // value.
            const int perValue = ModbusElementsPerValue(b);
            if (!b.writable || piece.first % perValue != 0 || piece.count % perValue != 0) return kIllegalDataAddress;
        }
        pieces->push_back(piece);
        at += piece.count;
    }
    return 0;
}

bool ReadsDiagnostics(const GatewayMap& map, const ModbusRequest& request) {
    return !request.write && request.table == Table::kInputRegisters && request.address >= map.diagnosticsAddress &&
           request.address + request.count <= map.diagnosticsAddress + kDiagCount;
}

}  // namespace kaltry::gateway
