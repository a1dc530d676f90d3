#include "codec/frame_sum.h"

namespace kaltry {

uint32_t FrameSum(const char* text, int32_t length) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += static_cast<uint8_t>(text[i]);
    return sum;
}

}  // namespace kaltry
