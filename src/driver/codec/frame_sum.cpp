#include "codec/frame_sum.h"

#include <cstring>

#include "codec/cpu_features.h"
#include "codec/wide_frame.h"

namespace kaltry {

uint32_t FrameSum(const char* text, int32_t length) {
    if (length >= 16 && HasSse2()) return WideByteSum(reinterpret_cast<const uint8_t*>(text), length);
    return FrameSumPlain(text, length);
}

// Four characters a round: the bytes of a 32-bit
// word are added in two 16-bit lanes (bytes 0 and 2, bytes 1 and 3), which
// are folded into the sum before they could overflow.
uint32_t FrameSumPlain(const char* text, int32_t length) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    uint32_t sum = 0;
    int32_t i = 0;
    while (length - i >= 4) {
        // 64 words at most add 64 * 2 * 255 to a lane: below 65536.
        int32_t words = (length - i) / 4;
        if (words > 64) words = 64;
        uint32_t lanes = 0;
        for (int32_t w = 0; w < words; ++w, i += 4) {
            uint32_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            lanes += (word & 0x00FF00FFu) + ((word >> 8) & 0x00FF00FFu);
        }
        sum += (lanes & 0xFFFFu) + (lanes >> 16);
    }
    for (; i < length; ++i) sum += bytes[i];
    return sum;
}

}  // namespace kaltry
