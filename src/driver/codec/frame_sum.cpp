#include "codec/frame_sum.h"

namespace kaltry {

// Four characters a round: the sum runs over every frame twice (built and
// checked), so it is kept short.
uint32_t FrameSum(const char* text, int32_t length) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    uint32_t sum = 0;
    int32_t i = 0;
    for (; i + 4 <= length; i += 4) sum += bytes[i] + bytes[i + 1] + bytes[i + 2] + bytes[i + 3];
    for (; i < length; ++i) sum += bytes[i];
    return sum;
}

}  // namespace kaltry
