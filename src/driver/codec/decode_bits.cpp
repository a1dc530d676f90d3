// Bit values from the "0"/"1" data text of an answer to a bit read.
#include "codec/encode.h"
#include "codec/parse.h"

namespace kaltry {

void ShiftBitText(char* dataText) {
    int32_t length = 0;
    while (dataText[length] != '\0') ++length;
    if (length <= 1) return;
    for (int32_t i = 0; i + 1 < length; ++i) dataText[i] = dataText[i + 1];
    dataText[length - 1] = '0';
}

int16_t BitTextToWords(const char* dataText, uint16_t* values, int16_t capacity) {
    uint8_t* out = reinterpret_cast<uint8_t*>(values);
    for (int32_t j = 0; j < capacity; ++j) {
        const char* bits = dataText + 16 * j;
        if (bits[0] == '\0') return static_cast<int16_t>(j);
        uint32_t value = 0;
        for (int32_t k = 0; k < 16; ++k) {
            char c = bits[k];
            if (c == '1') {
                value |= 1u << k;
            } else if (c != '0') {
                out[2 * j] = static_cast<uint8_t>(value & 0xFF);
                out[2 * j + 1] = static_cast<uint8_t>(value >> 8);
                return -1;
            }
        }
        out[2 * j] = static_cast<uint8_t>(value & 0xFF);
        out[2 * j + 1] = static_cast<uint8_t>(value >> 8);
    }
    // A text longer than the area: the characters beyond capacity values
    // are dropped. The area is the request's own data, which holds the
    // ceil(count / 16) values the request asked for and no more.
    return capacity > 0 ? capacity : 0;
}

int16_t DecodeBitResponse(char* text, uint16_t* values, int16_t count, int32_t address, int32_t* errorFlag) {
    char* data = LocateResponseData(text, errorFlag);
    if (*errorFlag != 0) return 0;
    // A read of several bits at address 0 went out with address 1
    // (FirstAddressField); its answer text moves one place towards the start
    // before it is converted.
    if (BitAddressShifted(kDataBits, count, address)) ShiftBitText(data);
    int16_t capacity = 0;
    if (values != nullptr && count > 0) capacity = static_cast<int16_t>((count + 15) / 16);
    return BitTextToWords(data, values, capacity);
}

}  // namespace kaltry
