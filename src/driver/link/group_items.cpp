/*
 * Walks the frame in txBuffer once with a single cursor, through command, item count and items,
 * checking that each piece fits before reading it.
 */
#include "link/group_items.h"

#include "codec/wire.h"

namespace kaltry {
namespace {

// The decimal number of digits characters at text, or -1.
int32_t Decimal(const char* text, int digits) {
    int32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        // Signs and blanks fail too, so -1 cannot be mistaken for a parsed number; "012" gives 0,
        // 1, 12.
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool SameText(const char* text, const char* expected, int length) {
    for (int i = 0; i < length; ++i) {
        if (text[i] != expected[i]) return false;
    }
    return true;
}

}  // namespace

int16_t GroupItemAddresses(const PortRecord* port, int32_t* addresses, int16_t capacity) {
    const char* frame = port->txBuffer;
    int32_t bodyEnd = port->txLength - wire::kTrailerLength;
    int32_t at = wire::kHeaderLength;
    // An empty or short frame ends here, before any character is read.
    if (port->txLength > kFrameCapacity || at + wire::kCommandLength + wire::kItemCountDigits > bodyEnd) return -1;
    if (!SameText(frame + at, wire::kGroupRead, wire::kCommandLength)) return -1;
    at += wire::kCommandLength;
    int32_t items = Decimal(frame + at, wire::kItemCountDigits);
    if (items < 0 || items > capacity) return -1;
    at += wire::kItemCountDigits;
    for (int32_t k = 0; k < items; ++k) {
        if (k > 0) {
            if (at >= bodyEnd || frame[at] != wire::kSeparator) return -1;
            ++at;
        }
        if (at + wire::kReadItemLength > bodyEnd || frame[at] != wire::kWordLetter) return -1;
        int32_t address = Decimal(frame + at + 1, wire::kAddressDigits);
        if (address < 0) return -1;
        // Entries stored before a later item fails stay in addresses, so they count only when the
        // result is not -1.
        addresses[k] = address;
        at += wire::kReadItemLength;
    }
    // Characters left after the counted items, even a lone separator, reject the frame.
    if (at != bodyEnd) return -1;
    return static_cast<int16_t>(items);
}

}  // namespace kaltry
