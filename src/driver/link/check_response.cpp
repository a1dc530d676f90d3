// Deciding whether the collected characters hold a complete answer whose
// checksum holds.
#include "codec/frame_end.h"
#include "codec/hex_digits.h"
#include "codec/wire.h"
#include "link/receive.h"

namespace kaltry {

namespace {

// The search of the collection for its end: from the start, or going on
// where an earlier one stopped.
enum class Search : int8_t { kFromStart, kResumed };

// The check of rxBuffer's first length characters.
inline CheckResult Check(PortRecord* port, int16_t length, FrameScan& scan, Search search) {
    // Never look past the characters rxBuffer can collect.
    if (length > kFrameCapacity) length = kFrameCapacity;
    if (length < kShortestResponse) return kCheckIncomplete;
    const char* text = port->rxBuffer;
    // One pass finds the end and adds up what comes before it.
    int32_t end;
    if (search == Search::kFromStart) {
        end = ScanFrameEndFromStart(text, length, scan);
    } else {
        if (scan.next < 0 || scan.next > length) scan = FrameScan{0, 0};
        end = ScanFrameEnd(text, length, scan);
    }
    if (end < 0) return kCheckIncomplete;
    // The checksum digits sit in the two characters before ETX. An ETX CR
    // at index 0 or 1 leaves no room for them: a broken answer, never a
    // reason to read before the buffer.
    if (end < wire::kSumDigits) return kCheckMismatch;
    // Both digits must be hexadecimal (either case); anything else cannot
    // carry a checksum. As the last two of four digits they make the byte
    // they carry, or a value above it when either is not a digit.
    const int32_t sumAt = end - wire::kSumDigits;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    const uint8_t high = bytes[sumAt];
    const uint8_t low = bytes[sumAt + 1];
    const uint32_t carried = kHexPlaces.places[2][high] | kHexPlaces.places[3][low];
    // Every character after the first collected one up to the checksum: the
    // first one (STX in a well-formed answer) is neither summed nor looked
    // at, and the checksum digits are not part of the sum.
    uint32_t sum = sumAt > 0 ? scan.sum - bytes[0] - high - low : 0;
    if ((sum & 0xFF) != carried) return kCheckMismatch;
    // The parsers read the answer as a text.
    port->rxBuffer[length] = '\0';
    return kCheckComplete;
}

}  // namespace

CheckResult CheckResponse(PortRecord* port, int16_t length) {
    FrameScan scan{0, 0};
    return Check(port, length, scan, Search::kFromStart);
}

CheckResult CheckResponseFromStart(PortRecord* port, int16_t length, FrameScan& scan) {
    return Check(port, length, scan, Search::kFromStart);
}

CheckResult CheckResponseFrom(PortRecord* port, int16_t length, FrameScan& scan) {
    return Check(port, length, scan, Search::kResumed);
}

}  // namespace kaltry
