// Handing the values of a word answer to the requests of the frame.
#include <cstring>

#include "codec/parse.h"
#include "host/region.h"
#include "host/status.h"
#include "link/receive.h"
#include "port/port_state.h"

namespace kaltry {
namespace {

// Where a request's values start in the answer to the grouped frame in
// flight, by what was framed for it: the member kept for that request, from
// the member cursor on (members are in frame order, as sentQueue is). A
// request's values are found by the request rather than by its place in
// sentQueue: a request cancelled out of sentQueue after the frame was built
// leaves its items in the answer, and counting places would hand its values
// to the requests behind it. -1 when the frame named nothing for the request
// as it now stands.
int16_t FramedOffset(const FramedGroup& group, int16_t* cursor, const RequestBlock* request) {
    for (int16_t k = *cursor; k < group.memberCount; ++k) {
        const GroupMember& member = group.members[k];
        if (member.request != request) continue;
        if (member.address != request->address || member.count != request->count) return -1;
        *cursor = static_cast<int16_t>(k + 1);
        return member.firstItem;
    }
    return -1;
}

}  // namespace

void DistributeWords(PortRecord* port) {
    int32_t errorFlag = 0;
    bool mismatch = false;
    int16_t n = 0;
    uint16_t values[kWordAreaValues];
    if (port->status == kStatusOk) {
        // The check that passed the answer stopped at its ETX CR; the decode
        // reads the common answer in one pass from there (and any other as
        // it would without).
        int32_t collected = port->rxLength;
        if (collected < 0 || collected > kFrameCapacity) collected = 0;
        n = DecodeWordResponseEndingAt(port->rxBuffer, collected, StateOf(port).scan.next, values, &errorFlag);
        if (port->groupedRead != 0 && n != port->groupCount) mismatch = true;
    }

    bool grouped = port->groupedRead != 0;
    const FramedGroup& group = StateOf(port).group;
    int16_t cursor = 0;
    for (RequestBlock* request = QueueFirst(&port->sentQueue); request != nullptr && port->status == kStatusOk;
         request = QueueNext(request)) {
        if (mismatch || errorFlag != 0) {
            port->status = kStatusReadError;
            break;
        }
        if (request->count < 0) {
            port->status = kStatusReadError;
            break;
        }
        // A request of count 0 receives nothing, wherever it stands.
        if (request->count == 0) continue;
        int16_t offset = grouped ? FramedOffset(group, &cursor, request) : 0;
        // A request never receives values the answer did not carry: a short
        // answer, or registers the frame does not name, fail the read.
        if (offset < 0 || offset + request->count > n) {
            port->status = kStatusReadError;
            break;
        }
        if (request->data != nullptr) {
            std::memcpy(request->data, values + offset, static_cast<size_t>(request->count) * sizeof(uint16_t));
        }
    }
}

}  // namespace kaltry
