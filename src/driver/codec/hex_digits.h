// Digit tables shared by the frame writer and the answer parser, built at
// compile time.
#pragma once

#include <cstdint>

namespace kaltry {

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// "00" to "99": the tens digit in the low 8 bits, the units digit in the
// next 8, and the byte sum of the two characters in the high 16 bits.
struct DecimalPairTable {
    uint32_t pairs[100];
    constexpr DecimalPairTable() : pairs() {
        for (int i = 0; i < 100; ++i) {
            uint32_t tens = static_cast<uint32_t>('0' + i / 10);
            uint32_t units = static_cast<uint32_t>('0' + i % 10);
            pairs[i] = tens | units << 8 | (tens + units) << 16;
        }
    }
};
inline constexpr DecimalPairTable kDecimalPairs{};

// Every byte as its two hexadecimal digits from a digit set, the character
// of the high nibble in the low 8 bits (first in memory once stored low byte
// first), and the byte sum of the two characters in the high 16 bits: one
// look-up gives what a frame writer stores and what it adds to the checksum.
struct HexPairTable {
    uint32_t pairs[256];
    constexpr explicit HexPairTable(const char* digits) : pairs() {
        for (int b = 0; b < 256; ++b) {
            uint32_t high = static_cast<uint8_t>(digits[b >> 4]);
            uint32_t low = static_cast<uint8_t>(digits[b & 0xF]);
            pairs[b] = high | low << 8 | (high + low) << 16;
        }
    }
};
// Data and checksum digits.
inline constexpr HexPairTable kUpperHexPairs{kUpperHexDigits};
// Station digits.
inline constexpr HexPairTable kLowerHexPairs{kLowerHexDigits};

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

// Four hexadecimal digits to one 16-bit value with four look-ups and no
// branch per digit: places[k][c] is the value of character c as digit k of
// four (k = 0 the most significant), already in its place, or kNotHexPlace,
// which lies above the 16 bits, when c is not a hexadecimal digit. The OR of
// the four is the value when it is at most 0xFFFF.
constexpr uint32_t kNotHexPlace = 0x10000;
struct HexPlaceTable {
    uint32_t places[4][256];
    constexpr HexPlaceTable() : places() {
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 256; ++c) {
                uint8_t value = kHexValues.values[c];
                places[k][c] = value == kNotHex ? kNotHexPlace : static_cast<uint32_t>(value) << (12 - 4 * k);
            }
        }
    }
};
inline constexpr HexPlaceTable kHexPlaces{};

// Every byte as the eight characters of its bits, "1" for set and "0" for
// clear, least significant bit first: the text of bit-write data.
// ones[b] is the number of "1" characters among them.
struct BitTextTable {
    char texts[256][8];
    uint8_t ones[256];
    constexpr BitTextTable() : texts(), ones() {
        for (int b = 0; b < 256; ++b) {
            for (int k = 0; k < 8; ++k) {
                texts[b][k] = static_cast<char>('0' + ((b >> k) & 1));
                ones[b] = static_cast<uint8_t>(ones[b] + ((b >> k) & 1));
            }
        }
    }
};
inline constexpr BitTextTable kBitTexts{};

inline uint8_t HexValue(char c) { return kHexValues.values[static_cast<uint8_t>(c)]; }
inline bool IsHexDigit(char c) { return HexValue(c) != kNotHex; }

}  // namespace kaltry
