#include "link/build_frame.h"

#include <cstring>

#include "codec/encode.h"
#include "host/status.h"
#include "host/region.h"
#include "host/service.h"
#include "platform/port_lock.h"

namespace kaltry {
namespace {

bool IsProbe(int8_t kind) { return kind == kKindUnitProbe || kind == kKindUnitCheck; }

// A small word request that is not a probe goes out in the grouped form
// whenever anything else waits, even when nothing can join it. A text read
// is tested first and never grouped.
bool CanHeadGroup(const RequestBlock* request) {
    return request->count < wire::kGroupCountLimit && request->dataType != kDataBits && !IsProbe(request->kind);
}

// A single frame, composed in writer, which then decides its outcome.
Status ComposeSingleFrame(PortRecord* port, RequestBlock* request, FrameWriter& writer) {
    if (request->kind == kKindUnitProbe && ChannelCheck(port->channel) != 0) return kStatusChannelCheck;
    if (IsProbe(request->kind)) PrepareProbe(request);
    FrameFields fields;
    FieldsOfRequest(port, request, &fields);
    WriterReset(writer);
    return EncodeSingleFrame(fields, writer);
}

// Chooses the form, in this order: a text read gets the information frame,
// a small word read with others waiting the grouped frame, anything else a
// single frame. Composes it into writer; every request the frame answers
// ends up in sentQueue.
Status ComposeFrame(PortRecord* port, PortState& state, RequestBlock* first, int16_t waiting, FrameWriter& writer) {
    if (first->dataType == kDataText) {
        WriterReset(writer);
        Status status = EncodeInfoFrame(StationOfRequest(port, first), writer);
        QueueAppend(&port->sentQueue, first);
        return status;
    }
    if (waiting > 0 && CanHeadGroup(first)) {
        WriterReset(writer);
        Status status = BuildGroupedFrame(first, port, state.group, writer);
        if (status == kStatusOk) port->groupedRead = 1;
        return status;
    }
    Status status = ComposeSingleFrame(port, first, writer);
    QueueAppend(&port->sentQueue, first);
    return status;
}

}  // namespace

int32_t StationOfRequest(const PortRecord* port, const RequestBlock* request) {
    bool known = port->unitTable != nullptr && request->unit >= 0 && request->unit < port->unitCount;
    return known ? port->unitTable[request->unit].address : -1;
}

void FieldsOfRequest(const PortRecord* port, const RequestBlock* request, FrameFields* fields) {
    FieldsWithStation(request, StationOfRequest(port, request), fields);
}

void FieldsWithStation(const RequestBlock* request, int32_t station, FrameFields* fields) {
    fields->station = station;
    fields->kind = request->kind;
    fields->dataType = request->dataType;
    fields->width = request->width;
    fields->address = request->address;
    fields->count = request->count;
    fields->data = request->data;
}

int32_t BuildFrame(PortRecord* port) {
    PortLock& lock = PortLockOf(port);
    PortLockEnter(lock);
    int16_t slot = port->portIndex;
    PortContext ctx{port, &StateOfSlot(slot), slot, LookUpPort(slot).generation};
    int32_t built = BuildNextFrame(ctx) == BuildOutcome::kBuilt ? 1 : 0;
    PortLockLeave(lock);
    return built;
}

BuildOutcome BuildNextFrame(const PortContext& ctx) {
    AssertPortLockHeld(ctx.port);
    PortRecord* port = ctx.port;
    PortState& state = *ctx.state;
    if (QueueCount(&port->sentQueue) != 0) return BuildOutcome::kInFlight;
    RequestBlock* first = QueueTakeFirst(&port->pendingQueue);
    // An idle tick has nothing to count.
    if (first == nullptr) return BuildOutcome::kIdle;
    const int16_t waiting = QueueCount(&port->pendingQueue);

    port->status = kStatusOk;
    port->groupedRead = 0;
    first->stamp = TimeStamp();
    port->groupCount = 0;
    state.group.memberCount = 0;

    FrameWriter writer;
    Status frameStatus = ComposeFrame(port, state, first, waiting, writer);
    if (frameStatus == kStatusOk && !writer.failed) {
        std::memcpy(port->txBuffer, writer.text, static_cast<size_t>(writer.length));
        port->txLength = writer.length;
    } else {
        // Nothing goes on the line: no frame without a command and no field
        // that cannot carry its value. The requests wait in sentQueue for
        // the transmit step to complete them with this status.
        if (frameStatus == kStatusOk) frameStatus = kStatusUnsupported;
        port->txLength = 0;
        port->groupedRead = 0;
        port->groupCount = 0;
        state.group.memberCount = 0;
    }
    port->status = frameStatus;
    // The frame is finished by these, whatever the host writes into the
    // head's record meanwhile (a cancel rewrites its kind).
    state.frameKind = first->kind;
    state.frameDataType = first->dataType;

    // Once per frame, by the kind of the request that heads it.
    if (first->kind == kKindWrite) ++port->writeRequests;
    if (first->kind == kKindRead) ++port->readRequests;
    return BuildOutcome::kBuilt;
}

}  // namespace kaltry
