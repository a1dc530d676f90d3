// The answer to a write: "OK", or "ER" with the controller's error code.
#include "codec/hex_digits.h"
#include "codec/parse.h"
#include "codec/wire.h"
#include "host/status.h"
#include "host/region.h"
#include "link/receive.h"

namespace kaltry {
namespace {

// True when the first marker of the answer is "ER". The parser reports an
// answer without either marker the same way as "ER"; a write tells the two
// apart by this scan, which finds the marker by the parser's rule: the first
// place where "OK" or "ER" occurs.
bool MarkedError(const char* text) {
    for (const char* at = text; at[0] != '\0'; ++at) {
        if (at[0] == wire::kOkMarker[0] && at[1] == wire::kOkMarker[1]) return false;
        if (at[0] == wire::kErrorMarker[0] && at[1] == wire::kErrorMarker[1]) return true;
    }
    return false;
}

// The controller's error code: the first two characters after "ER", read as
// one hexadecimal byte ("ER02" gives 2). A single digit is the whole code;
// no digit at all gives 0, which leaves the status at 256.
int32_t ControllerCode(const char* dataText) {
    int32_t code = 0;
    for (int i = 0; i < 2 && IsHexDigit(dataText[i]); ++i) code = code << 4 | HexValue(dataText[i]);
    return code;
}

}  // namespace

void AcknowledgeWrite(PortRecord* port) {
    if (QueueFirst(&port->sentQueue) == nullptr) return;
    if (port->status != kStatusOk) return;
    // Decided before the parser cuts the text.
    bool marked = MarkedError(port->rxBuffer);
    int32_t errorFlag = 0;
    const char* data = LocateResponseData(port->rxBuffer, &errorFlag);
    if (errorFlag == 0) return;
    if (marked) {
        // Every write of the frame completes with 256 plus the code.
        port->status = ControllerErrorStatus(ControllerCode(data));
    } else {
        // A sound checksum around neither "OK" nor "ER": the controller's
        // answer says nothing about the write, which therefore did not
        // succeed. It is reported as a response that could not be used.
        port->status = kStatusBadResponse;
    }
}

}  // namespace kaltry
