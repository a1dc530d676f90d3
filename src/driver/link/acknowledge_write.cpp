// The answer to a write: "OK", or "ER" with the controller's error code.
#include "codec/parse.h"
#include "host/region.h"
#include "host/status.h"
#include "link/receive.h"
#include "port/port_state.h"

namespace kaltry {

void AcknowledgeWrite(PortRecord* port) {
    if (QueueFirst(&port->sentQueue) == nullptr) return;
    AcknowledgeWrite(port, StateOf(port));
}

void AcknowledgeWrite(PortRecord* port, const PortState& state) {
    if (port->status != kStatusOk) return;
    // The check that passed the answer stopped at its ETX CR; the answer is
    // read in one pass from there (and any other as it would be without).
    int32_t collected = port->rxLength;
    if (collected < 0 || collected > kFrameCapacity) collected = 0;
    AnswerLayout answer = LocateAnswerEndingAt(port->rxBuffer, collected, state.scan.next, DataText::kHex);
    switch (answer.mark) {
        case AnswerMark::kOk: break;
        // Every write of the frame completes with 256 plus the code.
        case AnswerMark::kError: port->status = ControllerErrorStatus(answer.code); break;
        // A sound checksum around neither "OK" nor "ER": the controller's
        // answer says nothing about the write, which therefore did not
        // succeed. It is reported as a response that could not be used.
        case AnswerMark::kNone: port->status = kStatusBadResponse; break;
    }
}

}  // namespace kaltry
