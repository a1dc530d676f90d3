#pragma once

#include <cstdint>

namespace kaltry {

// How far a search for the end of a frame has read a text: the next
// character it looks at, and the byte sum of every character before it.
struct FrameScan {
    int32_t next;
    uint32_t sum;
};

// Goes on from scan.next to the first ETX directly followed by CR with both
// among the first length characters of text, adding up the characters it
// passes. Returns the index of that ETX; scan.next is then that index and
// scan.sum the sum of every character before it. -1 when there is none yet:
// scan.next is where a search of the same text, grown longer, goes on (no
// end starts before it), scan.sum the sum of the characters before that.
// Every character is looked at as it is, NUL included.
int32_t ScanFrameEnd(const char* text, int32_t length, FrameScan& scan);

// The index of the first ETX directly followed by CR with both among the
// first length characters of text, searching from index from on; -1 when
// there is none.
int32_t FindFrameEnd(const char* text, int32_t from, int32_t length);

}  // namespace kaltry
