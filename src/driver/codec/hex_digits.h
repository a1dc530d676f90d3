// Hexadecimal digits: the two digit sets frames are written with, and the
// value of a digit read from an answer.
#pragma once

#include <cstdint>

namespace kaltry {

// Data and checksum digits.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
// Station digits.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// What HexValue gives for a character that is not a hexadecimal digit. Its
// low four bits are clear, so HexNibble reads such a character as 0.
constexpr uint8_t kNotHex = 0x10;

// The value of every character as a hexadecimal digit, from the two digit
// sets; kNotHex for every other character.
struct HexValueTable {
    uint8_t value[256];
};

constexpr HexValueTable MakeHexValueTable() {
    HexValueTable table{};
    for (int c = 0; c < 256; ++c) table.value[c] = kNotHex;
    for (uint8_t d = 0; d < 16; ++d) {
        table.value[static_cast<uint8_t>(kUpperHexDigits[d])] = d;
        table.value[static_cast<uint8_t>(kLowerHexDigits[d])] = d;
    }
    return table;
}

inline constexpr HexValueTable kHexValues = MakeHexValueTable();

// The value of c as a hexadecimal digit ("0" to "9", "A" to "F", "a" to
// "f"), or kNotHex for any other character.
inline uint8_t HexValue(char c) { return kHexValues.value[static_cast<uint8_t>(c)]; }

inline bool IsHexDigit(char c) { return HexValue(c) != kNotHex; }

// The value of c as a hexadecimal digit; any other character counts as 0.
inline uint32_t HexNibble(char c) { return HexValue(c) & 0xF; }

}  // namespace kaltry
