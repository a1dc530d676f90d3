#include "codec/frame_end.h"

#include "codec/wire.h"

namespace kaltry {

int32_t ScanFrameEnd(const char* text, int32_t length, FrameScan& scan) {
    int32_t i = scan.next > 0 ? scan.next : 0;
    uint32_t sum = scan.sum;
    // The last character is not looked at: the CR that would make it an end
    // has not arrived yet.
    const int32_t last = length - 1;
    for (; i < last; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == wire::kEtx && text[i + 1] == wire::kCr) break;
        sum += c;
    }
    scan = FrameScan{i, sum};
    return i < last ? i : -1;
}

}  // namespace kaltry
