#include "codec/encode.h"

#include <cstring>

#include "host/status.h"

namespace kaltry {
namespace {

bool IsWrite(int8_t kind) { return kind == kKindWrite; }

// "1" for a set bit and "0" for a clear one, bit k of byte k / 8 first,
// least significant bit first. The request's data holds
// ceil(width * count / 8) bytes; a count that those bytes cannot cover is
// refused rather than read past them.
void PutBitData(FrameWriter& writer, const FrameFields& fields) {
    int32_t count = fields.count;
    int32_t bits = static_cast<int32_t>(fields.width) * count;
    int32_t bytes = bits > 0 ? (bits + 7) / 8 : 0;
    if (count > 0 && (fields.data == nullptr || 8 * bytes < count)) {
        WriterFail(writer);
        return;
    }
    char* at = WriterReserve(writer, count);
    if (at == nullptr) return;
    const uint8_t* data = static_cast<const uint8_t*>(fields.data);
    int32_t whole = count / 8;
    // Every character is "0" or "1": the sum is count "0"s and one more per set bit.
    uint32_t ones = 0;
    for (int32_t b = 0; b < whole; ++b) {
        std::memcpy(at + 8 * b, kBitTexts.texts[data[b]], 8);
        ones += kBitTexts.ones[data[b]];
    }
    int32_t rest = count % 8;
    if (rest != 0) {
        uint8_t last = static_cast<uint8_t>(data[whole] & ((1u << rest) - 1));
        std::memcpy(at + 8 * whole, kBitTexts.texts[last], static_cast<size_t>(rest));
        ones += kBitTexts.ones[last];
    }
    WriterAdd(writer, static_cast<uint32_t>(count) * static_cast<uint8_t>('0') + ones);
}

// Four upper-case hexadecimal digits per value, most significant first; a
// negative value goes out as its 16-bit two's complement.
void PutWordData(FrameWriter& writer, const FrameFields& fields) {
    int32_t count = fields.count;
    if (count > 0 && fields.data == nullptr) {
        WriterFail(writer);
        return;
    }
    char* at = WriterReserve(writer, wire::kWordDigits * count);
    if (at == nullptr) return;
    // Little-endian words: the high byte's digits go first.
    const uint8_t* bytes = static_cast<const uint8_t*>(fields.data);
    uint32_t sum = 0;
    for (int32_t j = 0; j < count; ++j, at += wire::kWordDigits, bytes += 2) {
        sum += WriteUpperHexByte(at, bytes[1]) + WriteUpperHexByte(at + 2, bytes[0]);
    }
    WriterAdd(writer, sum);
}

}  // namespace

bool BitAddressShifted(int8_t dataType, int16_t count, int32_t address) {
    return dataType == kDataBits && count > 1 && FrameAddress(address) == 0;
}

int32_t FirstAddressField(int8_t dataType, int16_t count, int32_t address) {
    return BitAddressShifted(dataType, count, address) ? 1 : FrameAddress(address);
}

// STX, two station digits and "010", placed at once.
void BeginFrame(FrameWriter& writer, int32_t station) {
    if (station < 0 || station > wire::kStationMax) {
        PutChar(writer, wire::kStx);
        WriterFail(writer);
        return;
    }
    char* at = WriterReserve(writer, wire::kHeaderLength);
    if (at == nullptr) return;
    at[0] = wire::kStx;
    at[1] = kLowerHexDigits[(station >> 4) & 0xF];
    at[2] = kLowerHexDigits[station & 0xF];
    uint32_t sum = static_cast<uint8_t>(wire::kStx) + static_cast<uint8_t>(at[1]) + static_cast<uint8_t>(at[2]);
    for (int i = 0; i < wire::kFixedLength; ++i) {
        at[1 + wire::kStationDigits + i] = wire::kFixedText[i];
        sum += static_cast<uint8_t>(wire::kFixedText[i]);
    }
    WriterAdd(writer, sum);
}

void EndFrame(FrameWriter& writer) {
    if (writer.failed) return;
    // The writer has kept the sum of everything it holds; the STX is not part of the checksum.
    uint32_t sum = writer.length > 0 ? writer.sum - static_cast<uint8_t>(writer.text[0]) : 0;
    char* at = WriterReserve(writer, wire::kTrailerLength);
    if (at == nullptr) return;
    uint32_t digits = WriteUpperHexByte(at, sum & 0xFF);
    at[wire::kSumDigits] = wire::kEtx;
    at[wire::kSumDigits + 1] = wire::kCr;
    WriterAdd(writer, digits + static_cast<uint8_t>(wire::kEtx) + static_cast<uint8_t>(wire::kCr));
}

const char* SingleCommand(int8_t kind, int8_t dataType) {
    if (dataType != kDataBits && dataType != kDataWords) return nullptr;
    bool bits = dataType == kDataBits;
    switch (kind) {
        case kKindRead:
        case kKindUnitProbe:
        case kKindUnitCheck: return bits ? wire::kBitRead : wire::kWordRead;
        case kKindWrite: return bits ? wire::kBitWrite : wire::kWordWrite;
        default: return nullptr;
    }
}

// The command, the register letter, the address, "," and the count are
// placed at once, once every value is known to fit its field.
Status PutSingleBody(FrameWriter& writer, const FrameFields& fields) {
    const char* command = SingleCommand(fields.kind, fields.dataType);
    if (command == nullptr) {
        WriterFail(writer);
        return kStatusUnsupported;
    }
    bool bits = fields.dataType == kDataBits;
    int32_t address = FirstAddressField(fields.dataType, fields.count, fields.address);
    int32_t count = fields.count;
    int countDigits = bits ? wire::kBitCountDigits : wire::kWordCountDigits;
    int32_t countMax = bits ? wire::kBitCountMax : wire::kWordCountMax;
    if (address < 0 || address > wire::kAddressMax || count < 0 || count > countMax) {
        WriterFail(writer);
        return kStatusOk;
    }
    char* at = WriterReserve(writer, wire::kCommandLength + 1 + wire::kAddressDigits + 1 + countDigits);
    if (at == nullptr) return kStatusOk;
    uint32_t sum = 0;
    for (int i = 0; i < wire::kCommandLength; ++i) {
        at[i] = command[i];
        sum += static_cast<uint8_t>(command[i]);
    }
    at += wire::kCommandLength;
    at[0] = bits ? wire::kBitLetter : wire::kWordLetter;
    sum += static_cast<uint8_t>(at[0]) + static_cast<uint8_t>(wire::kSeparator) + WriteDecimal4(at + 1, address);
    at[1 + wire::kAddressDigits] = wire::kSeparator;
    at += 2 + wire::kAddressDigits;
    if (bits) {
        at[0] = static_cast<char>('0' + count / 100);
        sum += static_cast<uint8_t>(at[0]) + WriteDecimal2(at + 1, count % 100);
    } else {
        sum += WriteDecimal2(at, count);
    }
    WriterAdd(writer, sum);
    if (IsWrite(fields.kind)) {
        PutChar(writer, wire::kSeparator);
        if (bits) {
            PutBitData(writer, fields);
        } else {
            PutWordData(writer, fields);
        }
    }
    return kStatusOk;
}

void PutInfoBody(FrameWriter& writer) {
    PutText(writer, wire::kInfo, wire::kCommandLength);
    PutChar(writer, wire::kInfoSelector);
}

Status FinishedStatus(const FrameWriter& writer) { return writer.failed ? kStatusUnsupported : kStatusOk; }

Status EncodeSingleFrame(const FrameFields& fields, FrameWriter& writer) {
    BeginFrame(writer, fields.station);
    if (PutSingleBody(writer, fields) != kStatusOk) return kStatusUnsupported;
    EndFrame(writer);
    return FinishedStatus(writer);
}

Status EncodeInfoFrame(int32_t station, FrameWriter& writer) {
    BeginFrame(writer, station);
    PutInfoBody(writer);
    EndFrame(writer);
    return FinishedStatus(writer);
}

}  // namespace kaltry
