// Reading fuzz input bytes as fields; past the end every read gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

struct Input {
    const uint8_t* bytes;
    size_t size;
    size_t at = 0;

    uint8_t Byte() { return at < size ? bytes[at++] : 0; }
    uint16_t U16() {
        uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    uint32_t U32() {
        uint32_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    const uint8_t* Rest(size_t* length) {
        *length = at < size ? size - at : 0;
        return bytes + (at < size ? at : size);
    }
};

}  // namespace fuzz
