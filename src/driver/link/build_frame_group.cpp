#include "codec/group_frame.h"
#include "host/region.h"
#include "host/status.h"
#include "link/build_frame.h"
#include "port/port_state.h"

namespace kaltry {
namespace {

// Keeps what the request brings to the frame, its items starting at
// firstItem; a request of count 0 brings none and is not kept.
void KeepMember(FramedGroup& kept, const RequestBlock* request, const FrameFields& fields, int16_t firstItem) {
    if (fields.count <= 0 || kept.memberCount >= wire::kGroupItemMax) return;
    kept.members[kept.memberCount++] = GroupMember{request, fields.address, fields.count, firstItem};
}

}  // namespace

Status BuildGroupedFrame(RequestBlock* first, PortRecord* port, FrameWriter& writer) {
    FramedGroup& kept = StateOf(port).group;
    kept.memberCount = 0;
    FrameFields head;
    FieldsOfRequest(port, first, &head);
    GroupFrame group;
    BeginFrame(writer, head.station);
    bool started = !writer.failed && BeginGroup(group, writer, head) == kStatusOk;
    QueueAppend(&port->sentQueue, first);
    if (!started) return kStatusUnsupported;
    KeepMember(kept, first, head, 0);

    // The whole queue is walked in order; a request that cannot join keeps
    // its place. The successor is taken before the current request moves.
    RequestBlock* next = nullptr;
    for (RequestBlock* request = QueueFirst(&port->pendingQueue); request != nullptr; request = next) {
        next = QueueNext(request);
        FrameFields fields;
        FieldsOfRequest(port, request, &fields);
        if (!GroupJoins(group, fields)) continue;
        if (!QueueRemoved(QueueRemove(&port->pendingQueue, request))) continue;
        KeepMember(kept, request, fields, group.items);
        AddGroupItems(group, writer, fields);
        QueueAppend(&port->sentQueue, request);
    }
    EndGroup(group, writer);
    EndFrame(writer);
    port->groupCount = group.items;
    return FinishedStatus(writer);
}

}  // namespace kaltry
