#pragma once

#include <cstdint>

#include "codec/cpu_features.h"
#include "codec/wire.h"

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
inline int32_t ScanFrameEnd(const char* text, int32_t length, FrameScan& scan);

// ScanFrameEnd for any number of new characters, in two forms that give the
// same result and the same scan for any text, length and scan: four
// characters at a time for any i686 (frame_end.cpp), and 16 at a time with
// SSE2 (wide_answer.cpp), which may run only when HasSse2() says so. The
// wide form reads only the first length characters of text.
int32_t ScanFrameEndPlain(const char* text, int32_t length, FrameScan& scan);
int32_t ScanFrameEndWide(const char* text, int32_t length, FrameScan& scan);

// ScanFrameEndWide for a search from the start of text: whatever scan holds
// on entry, the result and the scan are those of ScanFrameEndWide from
// FrameScan{0, 0}, without the tests a search that goes on needs.
int32_t ScanFrameEndFromStartWide(const char* text, int32_t length, FrameScan& scan);

// The form the processor allows.
inline int32_t ScanFrameEndWords(const char* text, int32_t length, FrameScan& scan) {
    return HasSse2() ? ScanFrameEndWide(text, length, scan) : ScanFrameEndPlain(text, length, scan);
}

// An answer that arrives in pieces of a few characters is gone on with one
// character at a time, in the caller: a receive event that brings one
// character costs a few instructions here, not a call and the set-up of the
// wide search, which cost about as much as a dozen characters looked at one
// by one. (A search without an end stops at the text's last character, so a
// piece of 8 leaves 9 to look at.)
constexpr int32_t kShortScan = 12;

// The search one character at a time, from i up to stop (at most the index
// of the last character a CR can follow), adding up what it passes: the
// index of the ETX of an ETX CR, with scan at it; else -1, i and sum where
// it stopped.
inline int32_t ScanCharacters(const uint8_t* bytes, int32_t& i, int32_t stop, uint32_t& sum, FrameScan& scan) {
    for (; i < stop; ++i) {
        if (bytes[i] == static_cast<uint8_t>(wire::kEtx) && bytes[i + 1] == static_cast<uint8_t>(wire::kCr)) {
            scan = FrameScan{i, sum};
            return i;
        }
        sum += bytes[i];
    }
    return -1;
}

inline int32_t ScanFrameEnd(const char* text, int32_t length, FrameScan& scan) {
    int32_t i = scan.next;
    if (i < 0 || length - i > kShortScan) return ScanFrameEndWords(text, length, scan);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    uint32_t sum = scan.sum;
    int32_t end = ScanCharacters(bytes, i, length - 1, sum, scan);
    if (end >= 0) return end;
    scan = FrameScan{i, sum};
    return -1;
}

// ScanFrameEnd from FrameScan{0, 0}, whatever scan holds on entry: the
// search of a new collection.
inline int32_t ScanFrameEndFromStart(const char* text, int32_t length, FrameScan& scan) {
    if (HasSse2()) return ScanFrameEndFromStartWide(text, length, scan);
    scan = FrameScan{0, 0};
    return ScanFrameEnd(text, length, scan);
}

// The index of the first ETX directly followed by CR with both among the
// first length characters of text, searching from index from on; -1 when
// there is none.
int32_t FindFrameEnd(const char* text, int32_t from, int32_t length);

}  // namespace kaltry
