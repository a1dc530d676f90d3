/*
 * Turns one raw Modbus/TCP frame into a ModbusRequest, or decides that it gets an exception or a
 * closed connection. The function code picks a row that gives the table, the direction and the
 * count limit, and then decides how the body is read. For the functions served, lengths that
 * disagree yield kDrop, while bad values and ranges yield kException with a code. The caller's
 * request is written only on success.
 */
#include "gateway/request.h"

namespace kaltry::gateway {
namespace {

constexpr int kReadBitsLimit = 2000;
constexpr int kReadRegistersLimit = 125;
constexpr int kWriteBitsLimit = 1968;
constexpr int kWriteRegistersLimit = 123;

int Word(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// The functions served: the table each reaches, whether it writes, and its
// largest count (0: a single value).
struct Function {
    uint8_t code;
    Table table;
    bool write;
    int limit;
};

constexpr Function kFunctions[] = {
    {0x01, Table::kCoils, false, kReadBitsLimit},
    {0x02, Table::kDiscreteInputs, false, kReadBitsLimit},
    {0x03, Table::kHoldingRegisters, false, kReadRegistersLimit},
    {0x04, Table::kInputRegisters, false, kReadRegistersLimit},
    {0x05, Table::kCoils, true, 0},
    {0x06, Table::kHoldingRegisters, true, 0},
    {0x0F, Table::kCoils, true, kWriteBitsLimit},
    {0x10, Table::kHoldingRegisters, true, kWriteRegistersLimit},
};

const Function* FunctionOf(uint8_t code) {
    for (const Function& f : kFunctions) {
        if (f.code == code) return &f;
    }
    return nullptr;
}

}  // namespace

Decoded DecodeRequest(const uint8_t* adu, int length, ModbusRequest* request, uint8_t* exception) {
    *exception = 0;
    if (adu == nullptr || length < kMbapBytes + 1) return Decoded::kDrop;
    // Protocol 0 only.
    if (Word(adu + 2) != 0) return Decoded::kDrop;
    const uint8_t* pdu = adu + kMbapBytes;
    const int pduLength = length - kMbapBytes;
    ModbusRequest r;
    r.unit = adu[6];
    r.function = pdu[0];
    // An unknown function is settled before the header's length is compared, so it gets its
    // exception even when that length is off.
    const Function* function = FunctionOf(r.function);
    if (function == nullptr) {
        // 128 and above are exception answers, never requests: no answer
        // could name them.
        if (r.function >= 0x80) return Decoded::kDrop;
        *exception = kIllegalFunction;
        return Decoded::kException;
    }
    r.table = function->table;
    r.write = function->write;
    const int limit = function->limit;
    // The header's length must be what came.
    if (Word(adu + 4) != length - 6) return Decoded::kDrop;
    // The function code, the address and one more word take five bytes, the least that a served
    // function has.
    if (pduLength < 5) return Decoded::kDrop;
    r.address = Word(pdu + 1);
    if (r.function <= 0x04) {
        if (pduLength != 5) return Decoded::kDrop;
        r.count = Word(pdu + 3);
    } else if (r.function == 0x05 || r.function == 0x06) {
        if (pduLength != 5) return Decoded::kDrop;
        int value = Word(pdu + 3);
        r.count = 1;
        if (r.function == 0x05) {
            if (value != 0x0000 && value != 0xFF00) {
                *exception = kIllegalDataValue;
                return Decoded::kException;
            }
            r.values.push_back(value != 0 ? 1 : 0);
        } else {
            r.values.push_back(static_cast<uint16_t>(value));
        }
    } else {
        if (pduLength < 6) return Decoded::kDrop;
        r.count = Word(pdu + 3);
        int bytes = pdu[5];
        if (pduLength != 6 + bytes) return Decoded::kDrop;
        // Bits are packed eight to a byte, rounded up: 10 coils need (10 + 7) / 8 = 2 bytes, 10
        // registers need 20.
        int expected = r.function == 0x0F ? (r.count + 7) / 8 : 2 * r.count;
        if (r.count < 1 || r.count > limit || bytes != expected) {
            *exception = kIllegalDataValue;
            return Decoded::kException;
        }
        for (int k = 0; k < r.count; ++k) {
            // The first coil is the lowest bit of the first byte: k = 9 reads bit 1 of pdu[7].
            // Registers come high byte first.
            r.values.push_back(r.function == 0x0F ? static_cast<uint16_t>((pdu[6 + k / 8] >> (k % 8)) & 1)
                                                  : static_cast<uint16_t>(Word(pdu + 6 + 2 * k)));
        }
    }
    // Reads meet their limit only here. Single writes have limit 0 and count 1, so they pass.
    if (r.count < 1 || (limit > 0 && r.count > limit)) {
        *exception = kIllegalDataValue;
        return Decoded::kException;
    }
    // Address 65535 with count 1 makes 65536 and passes; with count 2 it is refused.
    if (r.address + r.count > 65536) {
        *exception = kIllegalDataAddress;
        return Decoded::kException;
    }
    *request = std::move(r);
    return Decoded::kRequest;
}

}  // namespace kaltry::gateway
