#include "codec/encode.h"

#include <cstring>

#include "codec/wide_frame.h"
#include "host/status.h"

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

bool WordDataPresent(const FrameFields& fields) { return fields.count <= 0 || fields.data != nullptr; }

// "1" for a set bit and "0" for a clear one, bit k of byte k / 8 first,
// least significant bit first: count characters at `at`. Returns their sum.
uint32_t WriteBitText(char* at, const uint8_t* data, int32_t count) {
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
    return static_cast<uint32_t>(count) * static_cast<uint8_t>('0') + ones;
}

void PutBitData(FrameWriter& writer, const FrameFields& fields) {
    if (!BitDataCovers(fields)) {
        WriterFail(writer);
        return;
    }
    char* at = WriterReserve(writer, fields.count);
    if (at == nullptr) return;
    WriterAdd(writer, WriteBitText(at, static_cast<const uint8_t*>(fields.data), fields.count));
}

// Four upper-case hexadecimal digits per value, most significant first; a
// negative value goes out as its 16-bit two's complement.
void PutWordData(FrameWriter& writer, const FrameFields& fields) {
    if (!WordDataPresent(fields)) {
        WriterFail(writer);
        return;
    }
    int32_t count = fields.count;
    char* at = WriterReserve(writer, wire::kWordDigits * count);
    if (at == nullptr) return;
    WriterAdd(writer, WriteWordDigits(at, static_cast<const uint8_t*>(fields.data), count));
}

// The command and the register letter of a single-request frame, as the one
// word they are stored as, with their byte sum.
struct SingleHead {
    uint32_t text;
    uint32_t sum;
};

constexpr SingleHead MakeHead(const char* command, char letter) {
    return SingleHead{static_cast<uint8_t>(command[0]) | static_cast<uint32_t>(static_cast<uint8_t>(command[1])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(command[2])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(letter)) << 24,
                      static_cast<uint32_t>(static_cast<uint8_t>(command[0]) + static_cast<uint8_t>(command[1]) +
                                            static_cast<uint8_t>(command[2]) + static_cast<uint8_t>(letter))};
}

static_assert(wire::kCommandLength == 3, "a command and its register letter make one word");

// By [bits][write], as SingleCommand chooses the command.
constexpr SingleHead kSingleHeads[2][2] = {
    {MakeHead(wire::kWordRead, wire::kWordLetter), MakeHead(wire::kWordWrite, wire::kWordLetter)},
    {MakeHead(wire::kBitRead, wire::kBitLetter), MakeHead(wire::kBitWrite, wire::kBitLetter)},
};

}  // namespace

bool BitAddressShifted(int8_t dataType, int16_t count, int32_t address) {
    return dataType == kDataBits && count > 1 && FrameAddress(address) == 0;
}

int32_t FirstAddressField(int8_t dataType, int16_t count, int32_t address) {
    return BitAddressShifted(dataType, count, address) ? 1 : FrameAddress(address);
}

static_assert(wire::kHeaderLength == 6 && wire::kFixedLength == 3, "the header is one word and two characters");
constexpr uint32_t kHeadSum = static_cast<uint8_t>(wire::kStx) + static_cast<uint8_t>(wire::kFixedText[0]) +
                              static_cast<uint8_t>(wire::kFixedText[1]) + static_cast<uint8_t>(wire::kFixedText[2]);

namespace {

// STX, the station's two digits and "010" at `at` (station 0 to 255); returns
// their byte sum.
inline __attribute__((always_inline)) uint32_t WriteHeader(char* at, int32_t station) {
    uint32_t pair = kLowerHexPairs.pairs[station];
    uint32_t head = static_cast<uint8_t>(wire::kStx) | (pair & 0xFFFF) << 8 |
                    static_cast<uint32_t>(static_cast<uint8_t>(wire::kFixedText[0])) << 24;
    std::memcpy(at, &head, sizeof head);
    at[4] = wire::kFixedText[1];
    at[5] = wire::kFixedText[2];
    return kHeadSum + (pair >> 16);
}

// The checksum's two digits for sum, ETX and CR at `at`, as one word;
// returns their byte sum.
inline __attribute__((always_inline)) uint32_t WriteTrailer(char* at, uint32_t sum) {
    uint32_t pair = kUpperHexPairs.pairs[sum & 0xFF];
    uint32_t tail = (pair & 0xFFFF) | static_cast<uint32_t>(static_cast<uint8_t>(wire::kEtx)) << 16 |
                    static_cast<uint32_t>(static_cast<uint8_t>(wire::kCr)) << 24;
    std::memcpy(at, &tail, sizeof tail);
    return (pair >> 16) + static_cast<uint8_t>(wire::kEtx) + static_cast<uint8_t>(wire::kCr);
}

}  // namespace

// STX, two station digits and "010", placed at once.
void BeginFrame(FrameWriter& writer, int32_t station) {
    if (station < 0 || station > wire::kStationMax) {
        PutChar(writer, wire::kStx);
        WriterFail(writer);
        return;
    }
    char* at = WriterReserve(writer, wire::kHeaderLength);
    if (at == nullptr) return;
    WriterAdd(writer, WriteHeader(at, station));
}

void EndFrame(FrameWriter& writer) {
    if (writer.failed) return;
    // The writer has kept the sum of everything it holds; the STX is not part of the checksum.
    uint32_t sum = writer.length > 0 ? writer.sum - static_cast<uint8_t>(writer.text[0]) : 0;
    char* at = WriterReserve(writer, wire::kTrailerLength);
    if (at == nullptr) return;
    WriterAdd(writer, WriteTrailer(at, sum));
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

// The command with its register letter, the address, "," and the count of a
// single-request frame, written at at (room for all of them is known, and
// each value fits its field); returns their byte sum.
inline __attribute__((always_inline)) uint32_t WriteCommandFields(char* at, bool bits, bool write, int32_t address,
                                                                  int32_t count) {
    const SingleHead& head = kSingleHeads[bits][write];
    std::memcpy(at, &head.text, sizeof head.text);
    at += wire::kCommandLength + 1;
    uint32_t sum = head.sum + static_cast<uint8_t>(wire::kSeparator) + WriteDecimal4(at, address);
    at[wire::kAddressDigits] = wire::kSeparator;
    at += wire::kAddressDigits + 1;
    if (bits) {
        at[0] = static_cast<char>('0' + count / 100);
        return sum + static_cast<uint8_t>(at[0]) + WriteDecimal2(at + 1, count % 100);
    }
    return sum + WriteDecimal2(at, count);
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
    WriterAdd(writer, WriteCommandFields(at, bits, IsWrite(fields.kind), address, count));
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

namespace {

// The whole single-request frame at once, at `at`, with room for room
// characters: one check of room for all of it, and its sum kept aside until
// the trailer. held is the byte sum of what comes before `at`, and first the
// character the checksum leaves out (the STX when the frame starts the
// text). Declines (-1, nothing written) when the request is one that no
// frame carries or the frame does not fit; otherwise returns the frame's
// length and adds its byte sum to held.
inline __attribute__((always_inline)) int32_t WriteWholeSingleFrame(char* at, int32_t room, uint32_t& held,
                                                                    uint32_t first, const FrameFields& fields) {
    if (fields.station < 0 || fields.station > wire::kStationMax) return -1;
    if (SingleCommand(fields.kind, fields.dataType) == nullptr) return -1;
    const bool bits = fields.dataType == kDataBits;
    const bool write = IsWrite(fields.kind);
    const int32_t address = FirstAddressField(fields.dataType, fields.count, fields.address);
    const int32_t count = fields.count;
    if (address < 0 || address > wire::kAddressMax || count < 0 ||
        count > (bits ? wire::kBitCountMax : wire::kWordCountMax)) {
        return -1;
    }
    int32_t dataLength = 0;
    if (write) {
        if (bits ? !BitDataCovers(fields) : !WordDataPresent(fields)) return -1;
        dataLength = 1 + (bits ? count : wire::kWordDigits * count);
    }
    const int32_t countDigits = bits ? wire::kBitCountDigits : wire::kWordCountDigits;
    const int32_t length = wire::kHeaderLength + wire::kCommandLength + 1 + wire::kAddressDigits + 1 + countDigits +
                           dataLength + wire::kTrailerLength;
    if (length > room) return -1;

    uint32_t sum = WriteHeader(at, fields.station);
    at += wire::kHeaderLength;

    sum += WriteCommandFields(at, bits, write, address, count);
    at += wire::kCommandLength + 1 + wire::kAddressDigits + 1 + countDigits;
    if (write) {
        *at++ = wire::kSeparator;
        const uint8_t* data = static_cast<const uint8_t*>(fields.data);
        sum += static_cast<uint8_t>(wire::kSeparator) +
               (bits ? WriteBitText(at, data, count) : WriteWordDigits(at, data, count));
        at += dataLength - 1;
    }

    // The checksum covers all the text holds but its first character, as
    // EndFrame takes it.
    held += sum;
    held += WriteTrailer(at, held - first);
    return length;
}

// WriteWholeSingleFrame at the end of a writer. Declines (false, and the
// writer untouched) as it does; the composition a field at a time then gives
// the writer its outcome. Otherwise the writer ends exactly as that
// composition leaves it.
bool PutWholeSingleFrame(FrameWriter& writer, const FrameFields& fields) {
    if (writer.failed) return false;
    uint32_t held = writer.sum;
    uint32_t first = writer.length > 0 ? static_cast<uint8_t>(writer.text[0]) : static_cast<uint8_t>(wire::kStx);
    int32_t length =
        WriteWholeSingleFrame(writer.text + writer.length, wire::kFrameArea - writer.length, held, first, fields);
    if (length < 0) return false;
    writer.sum = held;
    writer.length = static_cast<int16_t>(writer.length + length);
    return true;
}

}  // namespace

int16_t EncodeSingleFrameInto(const FrameFields& fields, char* text) {
    uint32_t held = 0;
    int32_t length = WriteWholeSingleFrame(text, wire::kFrameArea, held, static_cast<uint8_t>(wire::kStx), fields);
    return static_cast<int16_t>(length > 0 ? length : 0);
}

Status EncodeSingleFrame(const FrameFields& fields, FrameWriter& writer) {
    if (PutWholeSingleFrame(writer, fields)) return kStatusOk;
    return EncodeSingleFrameStepwise(fields, writer);
}

// Out of line: it runs only for the frames the whole-frame form declines.
__attribute__((noinline)) Status EncodeSingleFrameStepwise(const FrameFields& fields, FrameWriter& writer) {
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
