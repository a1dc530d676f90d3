// Hexadecimal digits: the two digit sets frames are written with, and the
// value of a digit read from an answer.
#pragma once

#include <cstdint>

namespace kaltry {

// Data and checksum digits.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
// Station digits.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

constexpr uint8_t kNotHex = 0xFF;

// The value of c as a hexadecimal digit ("0" to "9", "A" to "F", "a" to
// "f"), or kNotHex for any other character.
inline uint8_t HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return kNotHex;
}

inline bool IsHexDigit(char c) { return HexValue(c) != kNotHex; }

}  // namespace kaltry
