// Word values from the hexadecimal data text of an answer.
#include <cstring>

#include "codec/hex_digits.h"
#include "codec/parse.h"

namespace kaltry {
namespace {

// Values go into the area byte by byte, low byte first, so that an area of
// any alignment (a request's own data) is written the same way.
void StoreWord(uint8_t* bytes, int32_t index, uint32_t value) {
    bytes[2 * index] = static_cast<uint8_t>(value & 0xFF);
    bytes[2 * index + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// The result is that of reading the text from its last character backwards,
// two nibbles to a byte, into increasing byte positions and then reversing
// the order of the whole values; it is computed here front to back.
int16_t HexTextToWords(const char* dataText, int32_t length, uint16_t* values, int16_t capacity) {
    if (length == 0) return 0;
    int32_t bytes = (length + 1) / 2;
    if (capacity < 0 || bytes > 2 * static_cast<int32_t>(capacity)) return 0;
    int32_t count = bytes / 2;
    uint8_t* out = reinterpret_cast<uint8_t*>(values);
    const char* at = dataText;
    int32_t next = 0;
    int32_t lead = length % 4;
    if (lead == 3) {
        // Three leading digits make the first value.
        StoreWord(out, 0, HexNibble(at[0]) << 8 | HexNibble(at[1]) << 4 | HexNibble(at[2]));
        next = 1;
    } else if (lead != 0) {
        // One or two leading digits belong to no value: they form the byte
        // after the values.
        out[2 * count] = static_cast<uint8_t>(lead == 1 ? HexNibble(at[0]) : HexNibble(at[0]) << 4 | HexNibble(at[1]));
    }
    at += lead;
    for (; next < count; ++next, at += 4) {
        StoreWord(out, next, HexNibble(at[0]) << 12 | HexNibble(at[1]) << 8 | HexNibble(at[2]) << 4 | HexNibble(at[3]));
    }
    return static_cast<int16_t>(count);
}

}  // namespace

int16_t HexToWords(const char* dataText, uint16_t* values, int16_t capacity) {
    return HexTextToWords(dataText, static_cast<int32_t>(std::strlen(dataText)), values, capacity);
}

int16_t DecodeWordResponse(char* text, uint16_t* values, int32_t* errorFlag) {
    AnswerLayout answer = LocateAnswer(text, DataText::kHex);
    *errorFlag = answer.mark == AnswerMark::kOk ? 0 : 1;
    if (*errorFlag != 0) return 0;
    return HexTextToWords(answer.data, answer.length, values, kWordAreaValues);
}

}  // namespace kaltry
