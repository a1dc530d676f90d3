// The answer to a write: "OK", or "ER" with the controller's error code.
#include "codec/parse.h"
#include "host/region.h"
#include "host/status.h"
#include "link/receive.h"

namespace kaltry {

void AcknowledgeWrite(PortRecord* port) {
    if (QueueFirst(&port->sentQueue) == nullptr || port->status != kStatusOk) return;
    AnswerLayout answer = LocateAnswer(port->rxBuffer, DataText::kHex);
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
