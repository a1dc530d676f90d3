/*
 * Carries one received request through to its answer. The request is decoded, its unit looked up,
 * and its range either recognised as diagnostics or resolved into pieces of the map; then a
 * DataAccess callback does the work. A nonzero code from any of these steps ends in an exception
 * answer, and zero leads to a normal reply built from a temporary mapping. kClose tells the caller
 * to give up the connection.
 */
#include "gateway/serve_request.h"

#include <memory>

namespace kaltry::gateway {
namespace {

using Mapping = std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t*)>;

// A mapping that holds exactly the request's table and range.
Mapping MappingFor(const ModbusRequest& r) {
    // The mapping starts at the request's own address, so element 0 of its array is the first
    // address asked for.
    unsigned a = static_cast<unsigned>(r.address);
    unsigned n = static_cast<unsigned>(r.count);
    modbus_mapping_t* m = nullptr;
    switch (r.table) {
        case Table::kCoils: m = modbus_mapping_new_start_address(a, n, 0, 0, 0, 0, 0, 0); break;
        case Table::kDiscreteInputs: m = modbus_mapping_new_start_address(0, 0, a, n, 0, 0, 0, 0); break;
        case Table::kHoldingRegisters: m = modbus_mapping_new_start_address(0, 0, 0, 0, a, n, 0, 0); break;
        case Table::kInputRegisters: m = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0, a, n); break;
    }
    return Mapping(m, &modbus_mapping_free);
}

// Needs a mapping made for the same table with room for all the values, since nothing is
// bounds-checked here.
void Fill(modbus_mapping_t* m, Table table, const std::vector<uint16_t>& values) {
    for (size_t k = 0; k < values.size(); ++k) {
        switch (table) {
            case Table::kCoils: m->tab_bits[k] = values[k] != 0; break;
            case Table::kDiscreteInputs: m->tab_input_bits[k] = values[k] != 0; break;
            case Table::kHoldingRegisters: m->tab_registers[k] = values[k]; break;
            case Table::kInputRegisters: m->tab_input_registers[k] = values[k]; break;
        }
    }
}

// The exception counts as served only if it could be sent; a failed send closes the connection.
Served Exception(modbus_t* ctx, const uint8_t* query, uint8_t code, uint8_t* exception) {
    if (exception != nullptr) *exception = code;
    return modbus_reply_exception(ctx, query, code) < 0 ? Served::kClose : Served::kException;
}

}  // namespace

Served ServeRequest(modbus_t* ctx, const uint8_t* query, int length, const GatewayMap& map, const DataAccess& access,
                    uint8_t* exception) {
    if (exception != nullptr) *exception = 0;
    ModbusRequest request;
    uint8_t code = 0;
    switch (DecodeRequest(query, length, &request, &code)) {
        case Decoded::kDrop: return Served::kClose;
        case Decoded::kException: return Exception(ctx, query, code, exception);
        case Decoded::kRequest: break;
    }
    if (FindUnit(map, request.unit) == nullptr) return Exception(ctx, query, kGatewayPathUnavailable, exception);
    // Sized to the count beforehand, because the callbacks get only a bare pointer to fill.
    std::vector<uint16_t> values(static_cast<size_t>(request.count), 0);
    // Tested before the map's blocks, so a read wholly inside the diagnostic range does not reach
    // Resolve, while one that only overlaps it does.
    if (ReadsDiagnostics(map, request)) {
        code = access.diagnostics ? access.diagnostics(request, values.data()) : kIllegalDataAddress;
    } else {
        std::vector<Piece> pieces;
        code = Resolve(map, request, &pieces);
        if (code == 0) {
            if (request.write) {
                code = access.write ? access.write(request, pieces) : kServerDeviceFailure;
                values = request.values;
            } else {
                code = access.read ? access.read(request, pieces, values.data()) : kServerDeviceFailure;
            }
        }
    }
    if (code != 0) return Exception(ctx, query, code, exception);
    Mapping mapping = MappingFor(request);
    if (!mapping) return Exception(ctx, query, kServerDeviceFailure, exception);
    // For a write, modbus_reply takes the values from the query and stores them in the mapping
    // itself, so nothing has to be filled in.
    if (!request.write) Fill(mapping.get(), request.table, values);
    return modbus_reply(ctx, query, length, mapping.get()) < 0 ? Served::kClose : Served::kAnswered;
}

}  // namespace kaltry::gateway
