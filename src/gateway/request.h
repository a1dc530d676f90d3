// A Modbus/TCP request as the server received it (the MBAP header and the
// PDU), decoded and checked before anything else looks at it.
#pragma once

#include <cstdint>
#include <vector>

#include "gateway/gateway_map.h"

namespace kaltry::gateway {

// Modbus exception codes.
constexpr uint8_t kIllegalFunction = 0x01;
constexpr uint8_t kIllegalDataAddress = 0x02;
constexpr uint8_t kIllegalDataValue = 0x03;
constexpr uint8_t kServerDeviceFailure = 0x04;
constexpr uint8_t kGatewayPathUnavailable = 0x0A;
constexpr uint8_t kGatewayTargetFailed = 0x0B;

constexpr int kMbapBytes = 7;

struct ModbusRequest {
    int unit = 0;
    uint8_t function = 0;
    Table table = Table::kHoldingRegisters;
    int address = 0;
    int count = 0;  // registers or bits
    bool write = false;
    std::vector<uint16_t> values;  // of a write: registers, or bits as 0/1
};

enum class Decoded : uint8_t {
    kRequest,    // *request holds it
    kException,  // answer with *exception
    kDrop,       // the framing cannot be trusted: close the connection
};

Decoded DecodeRequest(const uint8_t* adu, int length, ModbusRequest* request, uint8_t* exception);

}  // namespace kaltry::gateway
