// Ending the exchange: decode the answer for the frame in flight and
// complete every request that the frame answers.
#include <cstring>

#include "codec/encode.h"
#include "codec/parse.h"
#include "host/complete.h"
#include "host/status.h"
#include "host/region.h"
#include "link/receive.h"
#include "port/port_state.h"
#include "port/units.h"

namespace kaltry {
namespace {

// The value area of a text read.
constexpr int kTextAreaBytes = KALTRY_TEXT_AREA_BYTES;

void ClearText(char* area) {
    for (int i = 0; i < kTextAreaBytes; ++i) area[i] = '\0';
}

// The text is copied without its NUL into the cleared area: a shorter text
// stays NUL-terminated, a text of 40 characters fills the area exactly, and
// a longer one is cut at 40 so that nothing is written past the area.
void CopyText(char* area, const char* text) {
    for (int i = 0; i < kTextAreaBytes && text[i] != '\0'; ++i) area[i] = text[i];
}

// Whether the data text carries every bit the read asked for: at least
// count characters, each of them "0" or "1". The decode's own result cannot
// tell: it is -1 for any count that is not a multiple of 16.
bool CarriesBits(const char* dataText, int16_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (dataText[i] != '0' && dataText[i] != '1') return false;
    }
    return true;
}

// The values are gathered first and reach the request's data only when the
// answer carried all of them: a short answer fails the read with 263 and
// leaves data as it was, so no word the answer did not carry is presented
// as read.
[[gnu::noinline]] void DecodeBits(PortRecord* port, RequestBlock* request) {
    if (port->status != kStatusOk) return;
    int32_t errorFlag = 0;
    char* dataText = LocateResponseData(port->rxBuffer, &errorFlag);
    if (errorFlag != 0) {
        port->status = kStatusReadError;
        return;
    }
    if (BitAddressShifted(request->dataType, request->count, request->address)) ShiftBitText(dataText);
    if (request->count <= 0) return;
    if (!CarriesBits(dataText, request->count)) {
        port->status = kStatusReadError;
        return;
    }
    // count characters fit the answer, so their values fit the word area.
    int16_t words = static_cast<int16_t>((request->count + 15) / 16);
    uint16_t values[kWordAreaValues];
    BitTextToWords(dataText, values, words);
    if (request->data != nullptr) std::memcpy(request->data, values, static_cast<size_t>(words) * sizeof(uint16_t));
}

[[gnu::noinline]] void DecodeText(PortRecord* port, RequestBlock* request) {
    char* area = static_cast<char*>(request->data);
    if (area != nullptr) ClearText(area);
    // Without a good answer rxBuffer holds no text to look at: the area stays
    // cleared and the request keeps the exchange's status.
    if (port->status != kStatusOk) return;
    int32_t errorFlag = 0;
    const char* text = LocateInfoText(port->rxBuffer, &errorFlag);
    // Like bit and word reads, a text read answered "ER" (or without either
    // marker) is a failed read, not an empty text.
    if (errorFlag != 0) {
        port->status = kStatusReadError;
        return;
    }
    if (area != nullptr) CopyText(area, text);
}

}  // namespace

// Reads are told by the data type the frame was built with.
void CompleteSentRequests(const PortContext& ctx) {
    AssertPortLockHeld(ctx.port);
    PortRecord* port = ctx.port;
    RequestBlock* first = QueueFirst(&port->sentQueue);
    if (first == nullptr) return;
    switch (ctx.state->frameKind) {
        case kKindRead:
            switch (ctx.state->frameDataType) {
                case kDataBits: DecodeBits(port, first); break;
                case kDataWords: DistributeWords(ctx, first); break;
                case kDataText: DecodeText(port, first); break;
                default: port->status = kStatusBadDataType; break;
            }
            break;
        case kKindUnitProbe:
        case kKindUnitCheck: break;
        case kKindWrite: AcknowledgeWrite(port); break;
        default: port->status = kStatusUnsupported; break;
    }
    // In queue order; each request sees the port's status as the one before
    // it left it, so once a failing unit turns 21 into 23 the rest of the
    // frame completes with 23. A completion that closed the port leaves the
    // rest where a close leaves queued requests.
    while (StillOpen(ctx)) {
        RequestBlock* request = QueueTakeFirst(&port->sentQueue);
        if (request == nullptr) break;
        SettleUnitStatus(port, request);
        CompleteRequest(request);
    }
}

}  // namespace kaltry
