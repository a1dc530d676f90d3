// A bounded writer over the fixed work area in which a frame is composed.
// Nothing is ever written past the area: a field that would not fit, or a
// number that does not fit its fixed-width field (negative, or too many
// digits), writes nothing and marks the writer failed. A failed writer
// ignores everything after, so a frame is either composed whole or refused.
#pragma once

#include <cstdint>

#include "codec/hex_digits.h"
#include "codec/wire.h"

namespace kaltry {

struct FrameWriter {
    char text[wire::kFrameArea];
    int16_t length;
    bool failed;
};

inline void WriterReset(FrameWriter& writer) {
    writer.length = 0;
    writer.failed = false;
}

inline void WriterFail(FrameWriter& writer) { writer.failed = true; }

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

inline void PutChar(FrameWriter& writer, char c) {
    if (char* at = WriterReserve(writer, 1)) *at = c;
}

inline void PutText(FrameWriter& writer, const char* text, int count) {
    if (char* at = WriterReserve(writer, count)) {
        for (int i = 0; i < count; ++i) at[i] = text[i];
    }
}

// value as digits decimal digits with leading zeros at `at`, in room the
// caller has reserved for a value it has checked.
inline void WriteDecimal(char* at, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// A register address as its wire::kAddressDigits decimal digits at `at`,
// in room the caller has reserved, for an address it has checked (0 to
// 9999): WriteDecimal for the field every grouped item has, spelt out.
inline void WriteAddressDigits(char* at, uint32_t value) {
    static_assert(wire::kAddressDigits == 4 && wire::kAddressMax == 9999, "an address is written as four digits");
    at[0] = static_cast<char>('0' + value / 1000);
    at[1] = static_cast<char>('0' + value / 100 % 10);
    at[2] = static_cast<char>('0' + value / 10 % 10);
    at[3] = static_cast<char>('0' + value % 10);
}

// value as decimal with leading zeros in a field of digits characters (2,
// 3 or 4), like "%02d", "%03d", "%04d".
inline void PutDecimal(FrameWriter& writer, int32_t value, int digits) {
    int32_t limit = digits == 2 ? 100 : digits == 3 ? 1000 : 10000;
    if (value < 0 || value >= limit || digits < 2 || digits > 4) {
        writer.failed = true;
        return;
    }
    if (char* at = WriterReserve(writer, digits)) WriteDecimal(at, static_cast<uint32_t>(value), digits);
}

// The low digits * 4 bits of value as hexadecimal digits from the given
// digit set, most significant first, at `at`, in room the caller has
// reserved.
inline void WriteHex(char* at, uint32_t value, int digits, const char* digitSet) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4) at[i] = digitSet[value & 0xF];
}

// A data word's value as its wire::kWordDigits upper-case hexadecimal
// digits, most significant first, at `at`, in room the caller has reserved:
// WriteHex for the one field that every written register has, spelt out.
inline void WriteWordDigits(char* at, uint32_t value) {
    static_assert(wire::kWordDigits == 4, "a data word is written as four digits");
    at[0] = kUpperHexDigits[(value >> 12) & 0xF];
    at[1] = kUpperHexDigits[(value >> 8) & 0xF];
    at[2] = kUpperHexDigits[(value >> 4) & 0xF];
    at[3] = kUpperHexDigits[value & 0xF];
}

// WriteHex into the writer; a value with more bits than the field holds
// fails the writer.
inline void PutHex(FrameWriter& writer, uint32_t value, int digits, const char* digitSet) {
    if (digits < 1 || digits > 8 || (digits < 8 && (value >> (4 * digits)) != 0)) {
        writer.failed = true;
        return;
    }
    if (char* at = WriterReserve(writer, digits)) WriteHex(at, value, digits, digitSet);
}

}  // namespace kaltry
