// Helpers for writing expected frames and answers in tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/encode.h"
#include "codec/frame_writer.h"
#include "host/records.h"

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

// A frame's fields; 16 bits wide unless named.
inline kaltry::FrameFields Fields(int32_t station, int8_t kind, int8_t dataType, int32_t address, int16_t count,
                                  const void* data = nullptr, int16_t width = 16) {
    return kaltry::FrameFields{station, kind, dataType, width, address, count, data};
}

// *request, all else zero, asking what `fields` carry of the port's unit
// `unit`.
inline void FillRequest(const kaltry::FrameFields& fields, int16_t unit, RequestBlock* request) {
    std::memset(request, 0, sizeof *request);
    request->kind = fields.kind;
    request->dataType = fields.dataType;
    request->width = fields.width;
    request->address = fields.address;
    request->count = fields.count;
    request->data = const_cast<void*>(fields.data);
    request->unit = unit;
}

}  // namespace codec_test
