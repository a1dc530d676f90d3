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
int16_t FramedOffset(const GroupMember*& cursor, const GroupMember* end, const RequestBlock* request) {
    for (const GroupMember* member = cursor; member < end; ++member) {
        if (member->request != request) continue;
        if (member->address != request->address || member->count != request->count) return -1;
        cursor = member + 1;
        return member->firstItem;
    }
    return -1;
}

// Hands the request its count values from offset on. A request never
// receives values the answer did not carry: a negative count, a short
// answer, or registers the frame does not name (offset -1) fail the read
// with 263 and write nothing.
bool GiveValues(PortRecord* port, RequestBlock* request, const uint16_t* values, int16_t offset, int16_t n) {
    const int16_t count = request->count;
    if (count < 0 || offset < 0 || offset + count > n) {
        port->status = kStatusReadError;
        return false;
    }
    if (request->data != nullptr) {
        std::memcpy(request->data, values + offset, static_cast<size_t>(count) * sizeof(uint16_t));
    }
    return true;
}

}  // namespace

void DistributeWords(const PortContext& ctx, RequestBlock* first) {
    PortRecord* port = ctx.port;
    const PortState& state = *ctx.state;
    // Nothing is decoded, and no request receives anything, after a failed
    // exchange.
    if (port->status != kStatusOk) return;
    int32_t errorFlag = 0;
    uint16_t values[kWordAreaValues];
    const int16_t n = DecodeWordResponse(port->rxBuffer, values, &errorFlag);
    const bool grouped = port->groupedRead != 0;
    // An answer "ER", or a grouped answer with another number of values
    // than the frame has items, fails the whole frame.
    if (errorFlag != 0 || (grouped && n != port->groupCount)) {
        if (first != nullptr) port->status = kStatusReadError;
        return;
    }

    if (!grouped) {
        // A frame that is not grouped answers its one request, with the
        // answer's first values.
        if (first != nullptr && first->count != 0) GiveValues(port, first, values, 0, n);
        return;
    }
    const GroupMember* cursor = state.group.members;
    const GroupMember* const end = cursor + state.group.memberCount;
    for (RequestBlock* request = first; request != nullptr && port->status == kStatusOk; request = QueueNext(request)) {
        // A request of count 0 receives nothing, wherever it stands.
        if (request->count == 0) continue;
        int16_t offset = request->count > 0 ? FramedOffset(cursor, end, request) : 0;
        if (!GiveValues(port, request, values, offset, n)) break;
    }
}

}  // namespace kaltry
