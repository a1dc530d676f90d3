// Frames written from their textual form for tests, independently of the
// codec, the simulator and the monitor that the tests check: the checksum
// is summed here, byte by byte.
#pragma once

#include <cstdio>
#include <string>

namespace testframes {

// Two upper-case hexadecimal digits of the byte sum modulo 256.
inline std::string SumDigits(const std::string& text) {
    unsigned sum = 0;
    for (unsigned char c : text) sum += c;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return digits;
}

// STX, text, its checksum, ETX, CR: a command frame from "01010WRDD0100,02"
// or an answer frame from "0101OK1234ABCD".
inline std::string Framed(const std::string& text) { return "\x02" + text + SumDigits(text) + "\x03\r"; }

}  // namespace testframes
