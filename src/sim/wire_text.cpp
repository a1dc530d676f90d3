/*
 * Converts between numbers and the fixed-width text fields of the line. Readers store a result
 * only after the whole field is valid, and writers append through a TextOut that remembers its
 * length and whether anything was dropped.
 */
#include "sim/wire_text.h"

namespace kaltry::sim {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ReadDecimal(const char* text, int width, int* value) {
    int result = 0;
    for (int i = 0; i < width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // "0120" builds up as 0, 1, 12, 120, so leading zeros need no special case.
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

bool ReadHex(const char* text, int width, int* value) {
    int result = 0;
    for (int i = 0; i < width; ++i) {
        int digit = HexDigitValue(text[i]);
        if (digit < 0) return false;
        result = result * 16 + digit;
    }
    *value = result;
    return true;
}

uint8_t TextSum(const char* text, int length) {
    unsigned sum = 0;
    // The cast keeps bytes from 0x80 up positive where char is signed.
    for (int i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    return static_cast<uint8_t>(sum & 0xFF);
}

TextOut MakeTextOut(char* data, int capacity) { return TextOut{data, capacity, 0, false}; }

void Put(TextOut& out, char c) {
    if (out.length >= out.capacity) {
        // The flag stays set once a character is dropped, while the text already written remains.
        out.overflow = true;
        return;
    }
    out.data[out.length++] = c;
}

void Put(TextOut& out, const char* text, int length) {
    for (int i = 0; i < length; ++i) Put(out, text[i]);
}

void PutHex(TextOut& out, unsigned value, int width) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Starts at the highest digit: width 4 shifts by 12, 8, 4 and 0, so 0x1F gives "001F". Higher
    // bits are cut off.
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) Put(out, kDigits[(value >> shift) & 0xF]);
}

}  // namespace kaltry::sim
