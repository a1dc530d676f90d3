// Characters and number fields of the serial line, as the controller reads
// and writes them. The controller side keeps its own copy of these small
// routines on purpose: it shares no code with the host's driver.
#pragma once

#include <cstdint>

namespace kaltry::sim {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kCr = 0x0D;

// Value of one hexadecimal digit, upper or lower case; -1 for anything else.
int HexDigitValue(char c);

// Reads exactly `width` decimal (or hexadecimal) digits into *value; false,
// with *value untouched, when one of them is not a digit.
bool ReadDecimal(const char* text, int width, int* value);
bool ReadHex(const char* text, int width, int* value);

// Sum of the byte values of `length` characters, modulo 256.
uint8_t TextSum(const char* text, int length);

// A bounded text under construction: every Put checks the room and sets
// `overflow` instead of writing past `capacity`.
struct TextOut {
    char* data;
    int capacity;
    int length;
    bool overflow;
};

TextOut MakeTextOut(char* data, int capacity);
void Put(TextOut& out, char c);
void Put(TextOut& out, const char* text, int length);
// `width` upper-case hexadecimal digits of the low bits of value.
void PutHex(TextOut& out, unsigned value, int width);

}  // namespace kaltry::sim
