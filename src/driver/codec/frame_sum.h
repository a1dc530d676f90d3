#pragma once

#include <cstdint>

namespace kaltry {

// The byte sum of length characters, which command frames and answers
// carry; only its low 8 bits are used.
uint32_t FrameSum(const char* text, int32_t length);

}  // namespace kaltry
