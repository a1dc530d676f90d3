#pragma once

#include <cstdint>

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
int32_t ScanFrameEnd(const char* text, int32_t length, FrameScan& scan);

}  // namespace kaltry
