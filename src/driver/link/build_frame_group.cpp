#include "codec/group_frame.h"
#include "host/region.h"
#include "host/status.h"
#include "link/build_frame.h"
#include "port/port_state.h"

namespace kaltry {

// What each request brings to the frame is kept in kept, its items starting
// at firstItem; a request of count 0 brings none and is not kept. The kept
// members are counted once the walk is over.
Status BuildGroupedFrame(RequestBlock* first, PortRecord* port, FramedGroup& kept, FrameWriter& writer) {
    kept.memberCount = 0;
    FrameFields head;
    FieldsOfRequest(port, first, &head);
    GroupFrame group;
    BeginFrame(writer, head.station);
    bool started = !writer.failed && BeginGroup(group, writer, head) == kStatusOk;
    QueueAppend(&port->sentQueue, first);
    if (!started) return kStatusUnsupported;
    GroupMember* member = kept.members;
    GroupMember* const membersEnd = kept.members + wire::kGroupItemMax;
    if (head.count > 0) *member++ = GroupMember{first, head.address, head.count, 0};

    // The whole queue is walked in order; a request that cannot join keeps
    // its place. The successor is taken before the current request moves.
    // A request of the head's unit has the head's station: the unit table is
    // looked at only for the others.
    const int16_t headUnit = first->unit;
    RequestBlock* next = nullptr;
    for (RequestBlock* request = QueueFirst(&port->pendingQueue); request != nullptr; request = next) {
        next = QueueNext(request);
        FrameFields fields;
        FieldsWithStation(request, request->unit == headUnit ? head.station : StationOfRequest(port, request), &fields);
        if (!GroupJoins(group, fields)) continue;
        if (!QueueRemoved(QueueRemove(&port->pendingQueue, request))) continue;
        if (fields.count > 0 && member < membersEnd) {
            *member++ = GroupMember{request, fields.address, fields.count, group.items};
        }
        AddGroupItems(group, writer, fields);
        QueueAppend(&port->sentQueue, request);
    }
    kept.memberCount = static_cast<int16_t>(member - kept.members);
    EndGroup(group, writer);
    EndFrame(writer);
    port->groupCount = group.items;
    return FinishedStatus(writer);
}

}  // namespace kaltry
