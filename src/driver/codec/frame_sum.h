#pragma once

#include <cstdint>

namespace kaltry {

// The byte sum that command frames and answers carry; only its low 8 bits are used.
// Sixteen characters a round with SSE2 (HasSse2), else the plain form.
uint32_t FrameSum(const char* text, int32_t length);

// The same sum, four characters a round on any processor.
uint32_t FrameSumPlain(const char* text, int32_t length);

}  // namespace kaltry
