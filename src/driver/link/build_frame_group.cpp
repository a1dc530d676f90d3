#include "link/build_frame.h"
#include "codec/group_frame.h"
#include "host/status.h"
#include "host/region.h"

namespace kaltry {

int16_t BuildGroupedFrame(RequestBlock* first, PortRecord* port, FrameWriter& writer) {
    FrameFields head;
    FieldsOfRequest(port, first, &head);
    GroupFrame group;
    BeginFrame(writer, head.station);
    bool started = !writer.failed && BeginGroup(group, writer, head) == kStatusOk;
    QueueAppend(&port->sentQueue, first);
    if (!started) return kStatusUnsupported;

    // The whole queue is walked in order; a request that cannot join keeps
    // its place. The successor is taken before the current request moves.
    RequestBlock* next = nullptr;
    for (RequestBlock* request = QueueFirst(&port->pendingQueue); request != nullptr; request = next) {
        next = QueueNext(request);
        FrameFields fields;
        FieldsOfRequest(port, request, &fields);
        if (!GroupJoins(group, fields)) continue;
        if (!QueueRemoved(QueueRemove(&port->pendingQueue, request))) continue;
        AddGroupItems(group, writer, fields);
        QueueAppend(&port->sentQueue, request);
    }
    EndGroup(group, writer);
    EndFrame(writer);
    port->groupCount = group.items;
    return FinishedStatus(writer);
}

}  // namespace kaltry
