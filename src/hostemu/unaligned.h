// The driver passes addresses of fields inside its byte-packed records (the
// port record's channel at an odd offset, for one), so the region routines
// read and write through such pointers byte-wise.
#pragma once

#include <cstdint>
#include <cstring>

namespace hostemu {

inline int16_t LoadInt16(const void* at) {
    int16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void StoreInt16(void* at, int16_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace hostemu
