// Deciding whether the collected characters hold a complete answer whose
// checksum holds.
#include "codec/frame_end.h"
#include "codec/frame_sum.h"
#include "codec/hex_digits.h"
#include "codec/wire.h"
#include "link/receive.h"

namespace kaltry {
int16_t CheckResponse(PortRecord* port, int16_t length) { return CheckResponseFrom(port, length, 0); }

int16_t CheckResponseFrom(PortRecord* port, int16_t length, int16_t checked) {
    // Never look past the characters rxBuffer can collect.
    if (length > kFrameCapacity) length = kFrameCapacity;
    if (length < kShortestResponse) return kCheckIncomplete;
    const char* text = port->rxBuffer;
    // The last of the characters already checked may be an ETX whose CR has
    // just arrived.
    int32_t from = checked > 0 && checked <= length ? checked - 1 : 0;
    int32_t end = FindFrameEnd(text, from, length);
    if (end < 0) return kCheckIncomplete;
    // The checksum digits sit in the two characters before ETX. An ETX CR
    // at index 0 or 1 leaves no room for them: a broken answer, never a
    // reason to read before the buffer.
    if (end < wire::kSumDigits) return kCheckMismatch;
    // Both digits must be hexadecimal (either case); anything else cannot
    // carry a checksum.
    uint8_t high = HexValue(text[end - 2]);
    uint8_t low = HexValue(text[end - 1]);
    if (high == kNotHex || low == kNotHex) return kCheckMismatch;
    uint32_t carried = static_cast<uint32_t>(high << 4 | low);
    // Every character after the first collected one up to the checksum: the
    // first one (STX in a well-formed answer) is neither summed nor looked at.
    uint32_t sum = FrameSum(text + 1, end - 3);
    if ((sum & 0xFF) != carried) return kCheckMismatch;
    // The parsers read the answer as a text.
    port->rxBuffer[length] = '\0';
    return kCheckComplete;
}

}  // namespace kaltry
