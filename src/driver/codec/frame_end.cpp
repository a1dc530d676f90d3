// Finding where a command frame or an answer ends: ETX, then CR.
#include "codec/frame_end.h"

#include <cstring>

#include "codec/wire.h"

namespace kaltry {
namespace {

// True when one of the four characters of word is ETX: the classic test
// for a zero byte, on the word with ETX in every byte taken away.
bool HoldsEtx(uint32_t word) {
    constexpr uint32_t kEtxBytes = 0x01010101u * static_cast<uint8_t>(wire::kEtx);
    uint32_t x = word ^ kEtxBytes;
    return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

}  // namespace

int32_t FindFrameEnd(const char* text, int32_t from, int32_t length) {
    int32_t i = from > 0 ? from : 0;
    while (i + 1 < length) {
        // Four characters at a time while none of them is ETX: no end
        // starts among them.
        uint32_t word;
        while (i + 4 <= length && (std::memcpy(&word, text + i, sizeof word), !HoldsEtx(word))) i += 4;
        // Then one by one, up to four characters (where the ETX is) or to
        // the last that a CR can follow.
        int32_t stop = i + 4 < length - 1 ? i + 4 : length - 1;
        for (; i < stop; ++i) {
            if (text[i] == wire::kEtx && text[i + 1] == wire::kCr) return i;
        }
    }
    return -1;
}

}  // namespace kaltry
