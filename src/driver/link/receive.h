// The receiving half of the exchange engine.
#pragma once

#include <cstdint>

#include "codec/frame_end.h"
#include "codec/hex_digits.h"
#include "codec/wire.h"
#include "host/records.h"
#include "port/port_entry.h"
#include "port/port_state.h"

namespace kaltry {

// What CheckResponse finds in the collected characters: a verdict of its
// own, not a driver status (the receive path decides the status from it).
enum CheckResult : int16_t {
    kCheckComplete,    // complete, checksum holds
    kCheckIncomplete,  // no ETX CR yet
    kCheckMismatch,    // unusable: wrong or unreadable checksum
};

// The receive path, with the port lock held (link/exchange.h).
void ReceiveResponse(const PortContext& ctx);
// The shortest text that can end a response: checksum digits, ETX, CR and
// two characters before them. Fewer characters are not looked at.
constexpr int16_t kShortestResponse = 6;

// The check of rxBuffer's first length characters goes on where an earlier
// check of the same collection stopped (scan: where it stopped and the sum
// so far; {0, 0} for a new collection), so that an answer arriving in many
// pieces is read once, not once per piece. Leaves in scan where this check
// stopped.
inline CheckResult CheckResponse(PortRecord* port, int16_t length, FrameScan& scan) {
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
// Decodes the answer into the requests the frame in flight answers, by the
// kind and data type its head had when it was built, and completes them,
// last of all; stops when a completion closed the port.
void CompleteSentRequests(const PortContext& ctx);
// The steps of that decode for the frame headed by first.
void DistributeWords(const PortContext& ctx, RequestBlock* first);
void AcknowledgeWrite(PortRecord* port);

// Reads everything that waits in the port's channel and throws it away
// (rxLength becomes 0). Returns false, and marks the channel suspect, when a
// read failed: its characters are still in the channel.
bool DiscardWaiting(const PortContext& ctx);

}  // namespace kaltry
