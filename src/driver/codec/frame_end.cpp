#include "codec/frame_end.h"

#include "codec/wire.h"

namespace kaltry {

int32_t ScanFrameEnd(const char* text, int32_t length, FrameScan& scan) {
    int32_t i = scan.next > 0 ? scan.next : 0;
    uint32_t sum = scan.sum;
    // The last character is not looked at: the CR that would make it an end
    // has not arrived yet.
    for (; i + 1 < length; ++i) {
        if (text[i] == wire::kEtx && text[i + 1] == wire::kCr) break;
        sum += static_cast<uint8_t>(text[i]);
    }
    scan = FrameScan{i, sum};
    return i + 1 < length ? i : -1;
}

}  // namespace kaltry
