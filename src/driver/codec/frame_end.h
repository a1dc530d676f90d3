#pragma once

#include <cstdint>

namespace kaltry {

// The index of the first ETX directly followed by CR with both among the
// first length characters of text, searching from index from on; -1 when
// there is none. Every character is looked at as it is, NUL included.
int32_t FindFrameEnd(const char* text, int32_t from, int32_t length);

}  // namespace kaltry
