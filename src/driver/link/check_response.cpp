// Deciding whether the collected characters hold a complete answer whose
// checksum holds.
#include "codec/frame_end.h"
#include "codec/hex_digits.h"
#include "codec/wire.h"
#include "link/receive.h"

namespace kaltry {

CheckResult CheckResponse(PortRecord* port, int16_t length, FrameScan& scan) {
    // Never look past the characters rxBuffer can collect.
    if (length > kFrameCapacity) length = kFrameCapacity;
    if (length < kShortestResponse) return kCheckIncomplete;
    const char* text = port->rxBuffer;
    // One pass finds the end and adds up what comes before it. A scan that
    // does not fit these characters starts again.
    if (scan.next < 0 || scan.next > length) scan = FrameScan{0, 0};
    const int32_t end = ScanFrameEnd(text, length, scan);
    if (end < 0) return kCheckIncomplete;
    // The checksum digits sit in the two characters before ETX. An ETX CR
    // at index 0 or 1 leaves no room for them: a broken answer, never a
    // reason to read before the buffer.
    if (end < wire::kSumDigits) return kCheckMismatch;
    // Both digits must be hexadecimal (either case); anything else cannot
    // carry a checksum.
    const int32_t sumAt = end - wire::kSumDigits;
    const char high = text[sumAt];
    const char low = text[sumAt + 1];
    if (!IsHexDigit(high) || !IsHexDigit(low)) return kCheckMismatch;
    const uint32_t carried = static_cast<uint32_t>(HexValue(high)) << 4 | HexValue(low);
    // Every character after the first collected one up to the checksum: the
    // first one (STX in a well-formed answer) is neither summed nor looked
    // at, and the checksum digits are not part of the sum.
    uint32_t sum = 0;
    if (sumAt > 0) {
        sum = scan.sum - static_cast<uint8_t>(text[0]) - static_cast<uint8_t>(high) - static_cast<uint8_t>(low);
    }
    if ((sum & 0xFF) != carried) return kCheckMismatch;
    // The parsers read the answer as a text.
    port->rxBuffer[length] = '\0';
    return kCheckComplete;
}

}  // namespace kaltry
