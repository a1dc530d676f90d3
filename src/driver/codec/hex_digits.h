// Digit tables shared by the frame writer and the answer parser, built at
// compile time.
#pragma once

#include <cstdint>

namespace kaltry {

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// "00" to "99", two characters per number.
struct DecimalPairTable {
    char pairs[200];
    constexpr DecimalPairTable() : pairs() {
        for (int i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr DecimalPairTable kDecimalPairs{};

// The value of every character read as a hexadecimal digit ("0" to "9",
// "A" to "F", "a" to "f"); kNotHex for any other character.
constexpr uint8_t kNotHex = 0xFF;
struct HexValueTable {
    uint8_t values[256];
    constexpr HexValueTable() : values() {
        for (int c = 0; c < 256; ++c) values[c] = kNotHex;
        for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<uint8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<uint8_t>(c - 'a' + 10);
    }
};
inline constexpr HexValueTable kHexValues{};

// The same with 0 for every character that is not a hexadecimal digit.
struct NibbleTable {
    uint8_t values[256];
    constexpr NibbleTable() : values() {
        for (int c = 0; c < 256; ++c) values[c] = kHexValues.values[c] == kNotHex ? 0 : kHexValues.values[c];
    }
};
inline constexpr NibbleTable kNibbles{};

// Every byte as the eight characters of its bits, "1" for set and "0" for
// clear, least significant bit first: the text of bit-write data.
struct BitTextTable {
    char texts[256][8];
    constexpr BitTextTable() : texts() {
        for (int b = 0; b < 256; ++b) {
            for (int k = 0; k < 8; ++k) texts[b][k] = static_cast<char>('0' + ((b >> k) & 1));
        }
    }
};
inline constexpr BitTextTable kBitTexts{};

inline uint8_t HexValue(char c) { return kHexValues.values[static_cast<uint8_t>(c)]; }
inline bool IsHexDigit(char c) { return HexValue(c) != kNotHex; }

}  // namespace kaltry
