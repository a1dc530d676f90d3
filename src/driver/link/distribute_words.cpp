// Handing the values of a word answer to the requests of the frame.
#include <cstring>

#include "codec/encode.h"
#include "codec/parse.h"
#include "host/status.h"
#include "host/region.h"
#include "link/group_items.h"
#include "link/receive.h"

namespace kaltry {
namespace {

// The item addresses of the grouped frame in flight, read back from
// txBuffer. A request's values are found by its registers rather than by
// its place in sentQueue: a request cancelled out of sentQueue after the
// frame was built leaves its items in the answer, and counting places would
// hand its values to the requests behind it.
struct GroupLayout {
    int32_t addresses[kGroupItemRoom];
    int16_t items;
};

// The first run of items from cursor on that names the request's count
// registers in order, or -1.
int16_t FindRun(const GroupLayout& layout, int16_t cursor, const RequestBlock* request) {
    for (int32_t start = cursor; start + request->count <= layout.items; ++start) {
        int32_t j = 0;
        while (j < request->count && layout.addresses[start + j] == FrameAddress(request->address + j)) ++j;
        if (j == request->count) return static_cast<int16_t>(start);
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
        n = DecodeWordResponse(port->rxBuffer, values, &errorFlag);
        if (port->groupedRead != 0 && n != port->groupCount) mismatch = true;
    }

    bool grouped = port->groupedRead != 0;
    GroupLayout layout;
    layout.items = 0;
    if (grouped && port->status == kStatusOk && !mismatch && errorFlag == 0) {
        layout.items = GroupItemAddresses(port, layout.addresses, kGroupItemRoom);
    }

    int16_t cursor = 0;
    for (RequestBlock* request = QueueFirst(&port->sentQueue); request != nullptr && port->status == kStatusOk;
         request = QueueNext(request)) {
        if (mismatch || errorFlag != 0) {
            port->status = kStatusReadError;
            break;
        }
        int16_t offset = grouped ? FindRun(layout, cursor, request) : 0;
        // A request never receives values the answer did not carry: a short
        // answer, or registers the frame does not name, fail the read.
        if (request->count < 0 || offset < 0 || offset + request->count > n) {
            port->status = kStatusReadError;
            break;
        }
        if (request->data != nullptr) {
            std::memcpy(request->data, values + offset, static_cast<size_t>(request->count) * sizeof(uint16_t));
        }
        cursor = static_cast<int16_t>(offset + request->count);
    }
}

}  // namespace kaltry
