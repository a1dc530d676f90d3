#include "codec/encode.h"

#include "codec/frame_sum.h"
#include "codec/hex_digits.h"

namespace kaltry {
namespace {

bool IsWrite(int8_t kind) { return kind == kKindWrite; }

// Whether a bit write's data covers its count: the request's data holds
// ceil(width * count / 8) bytes, and a count those bytes cannot cover is
// refused rather than read past them.
bool BitDataCovers(const FrameFields& fields) {
    int32_t count = fields.count;
    int32_t bits = static_cast<int32_t>(fields.width) * count;
    int32_t bytes = bits > 0 ? (bits + 7) / 8 : 0;
    return count <= 0 || (fields.data != nullptr && 8 * bytes >= count);
}

// The write data is read only once every field before it has been put, so
// that the count it is read by has fitted its field.

// "1" for a set bit and "0" for a clear one, bit k from bit k % 8 of byte
// k / 8.
void PutBitData(FrameWriter& writer, const FrameFields& fields) {
    if (writer.failed) return;
    if (!BitDataCovers(fields)) {
        WriterFail(writer);
        return;
    }
    char* at = WriterReserve(writer, fields.count);
    if (at == nullptr) return;
    const uint8_t* data = static_cast<const uint8_t*>(fields.data);
    for (int32_t k = 0; k < fields.count; ++k) at[k] = ((data[k / 8] >> (k % 8)) & 1) != 0 ? '1' : '0';
}

// Four upper-case hexadecimal digits per value, most significant first; a
// negative value goes out as its 16-bit two's complement.
void PutWordData(FrameWriter& writer, const FrameFields& fields) {
    if (writer.failed) return;
    if (fields.count > 0 && fields.data == nullptr) {
        WriterFail(writer);
        return;
    }
    char* at = WriterReserve(writer, wire::kWordDigits * fields.count);
    if (at == nullptr) return;
    for (int32_t j = 0; j < fields.count; ++j, at += wire::kWordDigits) {
        WriteWordDigits(at, WriteWord(fields.data, j));
    }
}

}  // namespace

bool BitAddressShifted(int8_t dataType, int16_t count, int32_t address) {
    return dataType == kDataBits && count > 1 && FrameAddress(address) == 0;
}

int32_t FirstAddressField(int8_t dataType, int16_t count, int32_t address) {
    return BitAddressShifted(dataType, count, address) ? 1 : FrameAddress(address);
}

void BeginFrame(FrameWriter& writer, int32_t station) {
    PutChar(writer, wire::kStx);
    if (station < 0 || station > wire::kStationMax) {
        WriterFail(writer);
        return;
    }
    PutHex(writer, static_cast<uint32_t>(station), wire::kStationDigits, kLowerHexDigits);
    PutText(writer, wire::kFixedText, wire::kFixedLength);
}

void EndFrame(FrameWriter& writer) {
    if (writer.failed) return;
    uint32_t sum = writer.length > 0 ? FrameSum(writer.text + 1, writer.length - 1) : 0;
    PutHex(writer, sum & 0xFF, wire::kSumDigits, kUpperHexDigits);
    PutChar(writer, wire::kEtx);
    PutChar(writer, wire::kCr);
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

// An address or a count that its field cannot carry fails the writer as
// it is put.
Status PutSingleBody(FrameWriter& writer, const FrameFields& fields) {
    const char* command = SingleCommand(fields.kind, fields.dataType);
    if (command == nullptr) {
        WriterFail(writer);
        return kStatusUnsupported;
    }
    bool bits = fields.dataType == kDataBits;
    PutText(writer, command, wire::kCommandLength);
    PutChar(writer, bits ? wire::kBitLetter : wire::kWordLetter);
    PutDecimal(writer, FirstAddressField(fields.dataType, fields.count, fields.address), wire::kAddressDigits);
    PutChar(writer, wire::kSeparator);
    PutDecimal(writer, fields.count, bits ? wire::kBitCountDigits : wire::kWordCountDigits);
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
