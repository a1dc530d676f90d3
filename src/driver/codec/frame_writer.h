// A bounded writer over the fixed work area in which a frame is composed.
// Nothing is ever written past the area: a character that would not fit, or
// a number that does not fit its fixed-width field (negative, or too many
// digits), writes nothing and marks the writer failed. A failed writer
// ignores everything after, so a frame is either composed whole or refused.
//
// The writer also keeps the byte sum of what it holds, so that the checksum
// needs no second pass over the frame. Every routine here adds what it
// writes; a caller that fills reserved room itself (the unchecked Write
// routines below return the sum of what they wrote) adds it with WriterAdd.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/hex_digits.h"
#include "codec/wire.h"

namespace kaltry {

// The digit pairs are stored as words, first character lowest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit pairs are stored low byte first");

struct FrameWriter {
    char text[wire::kFrameArea];
    int16_t length;
    bool failed;
    uint32_t sum;  // byte sum of text[0] to text[length - 1]
};

inline void WriterReset(FrameWriter& writer) {
    writer.length = 0;
    writer.failed = false;
    writer.sum = 0;
}

// Adds the sum of characters written into reserved room.
inline void WriterAdd(FrameWriter& writer, uint32_t sum) { writer.sum += sum; }

// Room for count more characters, or null (and the writer failed) when
// they would pass the work area.
inline char* WriterReserve(FrameWriter& writer, int count) {
    if (writer.failed || count < 0 || count > wire::kFrameArea - writer.length) {
        writer.failed = true;
        return nullptr;
    }
    char* at = writer.text + writer.length;
    writer.length = static_cast<int16_t>(writer.length + count);
    return at;
}

inline void WriterFail(FrameWriter& writer) { writer.failed = true; }

// Takes back the last count characters written (they must have been
// written, not only reserved: their sum leaves the writer's sum).
inline void WriterDrop(FrameWriter& writer, int count) {
    if (count > writer.length) count = writer.length;
    for (int i = writer.length - count; i < writer.length; ++i) writer.sum -= static_cast<uint8_t>(writer.text[i]);
    writer.length = static_cast<int16_t>(writer.length - count);
}

inline void PutChar(FrameWriter& writer, char c) {
    if (char* at = WriterReserve(writer, 1)) {
        *at = c;
        writer.sum += static_cast<uint8_t>(c);
    }
}

inline void PutText(FrameWriter& writer, const char* text, int count) {
    if (char* at = WriterReserve(writer, count)) {
        uint32_t sum = 0;
        for (int i = 0; i < count; ++i) {
            at[i] = text[i];
            sum += static_cast<uint8_t>(text[i]);
        }
        writer.sum += sum;
    }
}

// Unchecked writes into reserved room; the caller has checked the value.
// Each returns the byte sum of the characters it wrote.
inline uint32_t WriteDecimal2(char* at, int32_t value) {
    uint32_t pair = kDecimalPairs.pairs[value];
    at[0] = static_cast<char>(pair & 0xFF);
    at[1] = static_cast<char>((pair >> 8) & 0xFF);
    return pair >> 16;
}

// Two entries of a pair table as four characters in one word, the high
// pair's two first; returns their byte sum.
inline uint32_t StorePairs(char* at, uint32_t high, uint32_t low) {
    uint32_t digits = (high & 0xFFFF) | low << 16;
    std::memcpy(at, &digits, sizeof digits);
    return (high >> 16) + (low >> 16);
}

inline uint32_t WriteDecimal4(char* at, int32_t value) {
    return StorePairs(at, kDecimalPairs.pairs[value / 100], kDecimalPairs.pairs[value % 100]);
}

// The two digits of one byte, from kUpperHexPairs.
inline uint32_t WriteUpperHexByte(char* at, uint32_t byte) {
    uint32_t pair = kUpperHexPairs.pairs[byte & 0xFF];
    at[0] = static_cast<char>(pair & 0xFF);
    at[1] = static_cast<char>((pair >> 8) & 0xFF);
    return pair >> 16;
}

// The four digits of a 16-bit value, as one word.
inline uint32_t WriteUpperHex4(char* at, uint32_t value) {
    return StorePairs(at, kUpperHexPairs.pairs[(value >> 8) & 0xFF], kUpperHexPairs.pairs[value & 0xFF]);
}

// Writes value as decimal with leading zeros in a field of digits
// characters (2, 3 or 4), like "%02d", "%03d", "%04d".
inline void PutDecimal(FrameWriter& writer, int32_t value, int digits) {
    int32_t limit = digits == 2 ? 100 : digits == 3 ? 1000 : 10000;
    if (value < 0 || value >= limit || digits < 2 || digits > 4) {
        writer.failed = true;
        return;
    }
    char* at = WriterReserve(writer, digits);
    if (at == nullptr) return;
    if (digits == 4) {
        writer.sum += WriteDecimal4(at, value);
    } else if (digits == 3) {
        at[0] = static_cast<char>('0' + value / 100);
        writer.sum += static_cast<uint8_t>(at[0]) + WriteDecimal2(at + 1, value % 100);
    } else {
        writer.sum += WriteDecimal2(at, value);
    }
}

// Writes the low digits * 4 bits of value as hexadecimal digits, most
// significant first, from the given digit set; a value with more bits
// than the field holds fails the writer.
inline void PutHex(FrameWriter& writer, uint32_t value, int digits, const char* digitSet) {
    if (digits < 1 || digits > 8 || (digits < 8 && (value >> (4 * digits)) != 0)) {
        writer.failed = true;
        return;
    }
    char* at = WriterReserve(writer, digits);
    if (at == nullptr) return;
    uint32_t sum = 0;
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = digitSet[value & 0xF];
        sum += static_cast<uint8_t>(at[i]);
        value >>= 4;
    }
    writer.sum += sum;
}

}  // namespace kaltry
