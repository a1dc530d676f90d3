#pragma once

#include <cstdint>

#include "codec/wire.h"

namespace kaltry {

// How far a search for the end of a frame has read a text: the next
// character it looks at, and the byte sum of every character before it.
struct FrameScan {
    int32_t next;
    uint32_t sum;
};

// Goes on from scan.next (from the first character when it is negative) to
// the first ETX directly followed by CR with both among the first length
// characters of text, adding to scan.sum the characters it passes. Returns
// the index of that ETX, and scan.next is then that index. -1 when there is
// none yet: scan.next is where a search of the same text, grown longer,
// goes on (no end starts before it). A search from FrameScan{0, 0} leaves in
// scan.sum the sum of every character before scan.next. Every character is
// looked at as it is, NUL included.
inline int32_t ScanFrameEnd(const char* text, int32_t length, FrameScan& scan) {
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
