// Helpers for writing expected frames and answers in tests.
#pragma once

#include <cstdio>
#include <string>

#include "codec/frame_writer.h"

namespace codec_test {

// STX, the characters between STX and the checksum, the checksum as given,
// ETX, CR.
inline std::string Frame(const std::string& body, const std::string& sum) {
    return std::string("\x02") + body + sum + "\x03\r";
}

// The same with the checksum worked out here, for long generated frames:
// the byte sum of body, modulo 256, in upper-case hexadecimal.
inline std::string FrameWithSum(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return Frame(body, digits);
}

inline std::string Written(const kaltry::FrameWriter& writer) { return std::string(writer.text, writer.length); }

}  // namespace codec_test
