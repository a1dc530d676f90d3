#include "codec/frame_end.h"

#include "codec/wire.h"

namespace kaltry {

int32_t ScanFrameEnd(const char* text, int32_t length, FrameScan& scan) {
    int32_t i = scan.next > 0 ? scan.next : 0;
    uint32_t sum = scan.sum;
    // The last character is not looked at: the CR that would make it an end
    // has not arrived yet.
    const int32_t last = length - 1;
    if (i < last) {
        // The place is counted from the last character (k from i - last up
        // to 0), so one count both moves and bounds the search.
        const uint8_t* const lastChar = reinterpret_cast<const uint8_t*>(text) + last;
        int32_t k = i - last;
        for (; k < 0; ++k) {
            const uint8_t c = lastChar[k];
            if (c == static_cast<uint8_t>(wire::kEtx) && lastChar[k + 1] == static_cast<uint8_t>(wire::kCr)) break;
            sum += c;
        }
        i = last + k;
    }
    scan = FrameScan{i, sum};
    return i < last ? i : -1;
}

}  // namespace kaltry
