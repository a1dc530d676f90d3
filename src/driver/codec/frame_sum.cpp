#include "codec/frame_sum.h"

namespace kaltry {

uint32_t FrameSum(const char* text, int32_t length) {
    uint32_t sum = 0;
    // The place is counted from the end (i from -length up to 0), so one
    // count both moves and bounds the sum.
    const uint8_t* const end = reinterpret_cast<const uint8_t*>(text) + length;
    for (int32_t i = -length; i < 0; ++i) sum += end[i];
    return sum;
}

}  // namespace kaltry
