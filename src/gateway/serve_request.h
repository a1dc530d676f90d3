// The request path of the Modbus/TCP server: one request as libmodbus's
// modbus_receive gave it, decoded, checked against the map, carried out
// through a DataAccess and answered with modbus_reply (the values in a
// mapping made for the request) or modbus_reply_exception.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "gateway/gateway_map.h"
#include "gateway/map_lookup.h"
#include "gateway/request.h"

namespace kaltry::gateway {

// Where the values come from and go to: the gateway's cache and lines, or
// a stand-in. Each returns 0 or a Modbus exception code.
struct DataAccess {
    // Fills request.count values (registers, or bits as 0/1).
    std::function<uint8_t(const ModbusRequest&, const std::vector<Piece>&, uint16_t* values)> read;
    std::function<uint8_t(const ModbusRequest&, const std::vector<Piece>&)> write;
    // The unit's diagnostic registers asked for.
    std::function<uint8_t(const ModbusRequest&, uint16_t* values)> diagnostics;
};

enum class Served : uint8_t { kAnswered, kException, kClose };

// What one request gets (exception: the code in *exception), carried out.
Served ServeRequest(modbus_t* ctx, const uint8_t* query, int length, const GatewayMap& map, const DataAccess& access,
                    uint8_t* exception = nullptr);

}  // namespace kaltry::gateway
