// Plain references of the answer rules for the fuzz targets: the check of a
// collected answer, locating its data text, and turning that text into
// values. Each follows the rule step by step (reading the hexadecimal text
// from its end, as the rule puts it), with no code shared with the driver.
#pragma once

#include <cstdint>
#include <cstring>

namespace fuzz {

inline bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

inline unsigned NibbleOf(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}

// The outcome of checking length collected characters: 0 complete and sound,
// 10 not complete, 320 unusable. On 0, *end is the index of the first ETX CR.
inline int ReferenceCheck(const char* rx, int length, int* end) {
    if (length < 6) return 10;
    int i = 0;
    while (i + 1 < length && !(rx[i] == '\x03' && rx[i + 1] == '\r')) ++i;
    if (i + 1 >= length) return 10;
    if (i < 2 || !IsHex(rx[i - 2]) || !IsHex(rx[i - 1])) return 320;
    unsigned sum = 0;
    for (int k = 1; k <= i - 3; ++k) sum += static_cast<unsigned>(static_cast<int>(static_cast<signed char>(rx[k])));
    unsigned carried = NibbleOf(rx[i - 2]) << 4 | NibbleOf(rx[i - 1]);
    if ((sum & 0xFF) != carried) return 320;
    *end = i;
    return 0;
}

// Locates the data text in place; *okFirst tells whether the first marker is
// "OK". hexOnly: the cut at the first character that is not a hexadecimal
// digit (LocateResponseData); without it the information text.
inline char* ReferenceLocate(char* t, int32_t* flag, bool hexOnly, bool* okFirst) {
    size_t length = std::strlen(t);
    *flag = 0;
    *okFirst = false;
    size_t i = 0;
    bool found = false;
    for (; i < length; ++i) {
        if (t[i] == 'O' && t[i + 1] == 'K') {
            found = true;
            *okFirst = true;
            break;
        }
        if (t[i] == 'E' && t[i + 1] == 'R') {
            found = true;
            *flag = 1;
            break;
        }
    }
    if (!found) {
        *flag = 1;
        return t + length;
    }
    size_t start = i + 2;
    size_t e = 0;
    bool ended = false;
    for (size_t k = start; k + 1 < length; ++k) {
        if (t[k] == '\x03' && t[k + 1] == '\r') {
            e = k;
            ended = true;
            break;
        }
    }
    if (!ended) return t + start;
    size_t end = e >= start + 2 ? e - 2 : start;
    t[end] = '\0';
    if (hexOnly) {
        size_t k = start;
        while (IsHex(t[k])) ++k;
        t[k] = '\0';
    }
    if (*flag != 0 && std::strlen(t + start) > 4) t[start + 4] = '\0';
    return t + start;
}

inline int16_t ReferenceHexToWords(const char* d, uint16_t* values, int32_t capacity) {
    int32_t length = static_cast<int32_t>(std::strlen(d));
    if (length == 0) return 0;
    int32_t bytes = (length + 1) / 2;
    if (capacity < 0 || bytes > 2 * capacity) return 0;
    uint8_t* out = reinterpret_cast<uint8_t*>(values);
    int32_t k = 0;
    for (int32_t i = length - 1; i >= 0; i -= 2, ++k) {
        unsigned low = NibbleOf(d[i]);
        unsigned high = i >= 1 ? NibbleOf(d[i - 1]) : 0;
        out[k] = static_cast<uint8_t>(high << 4 | low);
    }
    int32_t n = bytes / 2;
    for (int32_t a = 0, b = n - 1; a < b; ++a, --b) {
        uint8_t lowA = out[2 * a], highA = out[2 * a + 1];
        out[2 * a] = out[2 * b];
        out[2 * a + 1] = out[2 * b + 1];
        out[2 * b] = lowA;
        out[2 * b + 1] = highA;
    }
    return static_cast<int16_t>(n);
}

inline void ReferenceShift(char* d) {
    size_t length = std::strlen(d);
    if (length <= 1) return;
    std::memmove(d, d + 1, length - 1);
    d[length - 1] = '0';
}

inline int16_t ReferenceBits(const char* d, uint16_t* values, int32_t capacity) {
    int32_t length = static_cast<int32_t>(std::strlen(d));
    int32_t n = (length + 15) / 16;
    if (n > capacity) n = capacity > 0 ? capacity : 0;
    uint8_t* out = reinterpret_cast<uint8_t*>(values);
    for (int32_t j = 0; j < n; ++j) {
        unsigned value = 0;
        for (int32_t k = 0; k < 16; ++k) {
            int32_t at = 16 * j + k;
            char c = at < length ? d[at] : '\0';
            if (c == '1') {
                value |= 1u << k;
            } else if (c != '0') {
                out[2 * j] = static_cast<uint8_t>(value);
                out[2 * j + 1] = static_cast<uint8_t>(value >> 8);
                return -1;
            }
        }
        out[2 * j] = static_cast<uint8_t>(value);
        out[2 * j + 1] = static_cast<uint8_t>(value >> 8);
    }
    return static_cast<int16_t>(n);
}

// A bit text that carries count bits: its first count characters are all
// "0" or "1".
inline bool CarriesBits(const char* d, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (d[i] != '0' && d[i] != '1') return false;
    }
    return true;
}

// The bit read at address 0 of more than one element went out as address 1.
inline bool ShiftsBits(int8_t dataType, int16_t count, int32_t address) {
    int16_t low16 = static_cast<int16_t>(static_cast<uint32_t>(address) & 0xFFFF);
    return dataType == 0 && count > 1 && low16 == 0;
}

}  // namespace fuzz
