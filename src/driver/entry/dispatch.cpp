#include "entry/dispatch.h"

#include "config/info.h"
#include "config/queries.h"
#include "entry/complete.h"
#include "port/deferred.h"
#include "entry/host_input.h"
#include "entry/startup.h"
#include "host/status.h"
#include "host/service.h"
#include "link/receive.h"
#include "platform/lock.h"
#include "platform/message_box.h"
#include "port/lifecycle.h"
#include "port/port_table.h"
#include "port/units.h"

namespace kaltry {
namespace {

int32_t Initialise(RequestBlock* request) {
    // Offset 0 holds the service routine; the word at offset 4 is not used.
    InstallHostService(*static_cast<HostServiceRoutine*>(request->data));
    return CompleteRequest(request);
}

int32_t CardInitialisation(RequestBlock* request) {
    ShowErrorBox("No card needed for serial driver\n");
    request->hostError = kHostErrorCardInit;
    return 1;
}

int32_t AnswerOne(RequestBlock* request) {
    *static_cast<int16_t*>(request->data) = 1;
    return CompleteRequest(request);
}

// The kinds whose handlers take the port lock.
bool TakesPortLock(int8_t kind) {
    switch (kind) {
        case kKindChannelRequest:
        case kKindRegisterLimits:
        case kKindResultWord: return false;
        default: return true;
    }
}

int32_t Refuse(RequestBlock* request) {
    request->status = kStatusUnsupported;
    return CompleteRequest(request);
}

// The handlers that work on the port's state look it up again and take its
// lock themselves; a close may come first.
int32_t DispatchPortKind(PortRecord* port, RequestBlock* request) {
    if (IsAdmittedKind(request->kind)) {
        AdmitToPort(request);
        return 0;
    }
    switch (request->kind) {
        case kKindChannelRequest: return PassChannelRequest(port, request);
        case kKindUnitProbe: return RegisterUnit(request);
        case kKindCancel: return CancelRequest(request);
        case kKindReceivePoll: return ReceivePoll(request);
        case kKindRegisterLimits: return RegisterLimitsQuery(request);
        case kKindRemoveUnit: return RemoveUnit(request);
        case kKindFlushPort: return FlushPort(request);
        case kKindClosePort: return ClosePort(request);
        case kKindStatistics: return PortStatistics(request);
        case kKindTraceHook: return TraceHook(request);
        case kKindResultWord: return AnswerOne(request);
        default: return Refuse(request);
    }
}

// Reads and writes, most of what a host submits, go the same way as
// below, the steps that do not apply to them left out: taken on, stamped,
// their port looked up once, their block checked, put off when the thread
// holds another port's lock, else admitted under the port's lock.
int32_t Admit(RequestBlock* request) {
    TakeOnEntry(request);
    request->stamp = TimeStamp();
    int32_t index = request->port;
    PortRef found = LookUpPortToLock(index);
    if (found.record == nullptr) return CompleteAsBadPort(request);
    if (AdmittedInputUnusable(request)) return RefuseHostInput(request);
    if (HoldsOtherPortLock(found.record) && DeferRequest(request)) return 0;
    AdmitToPort(request, index, found);
    return 0;
}

}  // namespace

int32_t DispatchRequest(RequestBlock* request) {
    // No record to answer in: nothing happens, and the result says the
    // request could not be handled.
    if (request == nullptr) return kStatusUnsupported;
    if (IsAdmittedKind(request->kind)) return Admit(request);
    // A cancel names a request that may still sit in a queue, where the
    // engine works on it under the port lock: the cancel takes it on under
    // that lock (CancelRequest), not here.
    const bool cancel = request->kind == kKindCancel;
    if (!cancel) TakeOnEntry(request);
    switch (request->kind) {
        case kKindInitialise:
        case kKindOpenPort:
        case kKindAddressText:
        case kKindDriverInfo:
            if (HostInputUnusable(request)) return RefuseHostInput(request);
            break;
        default: break;
    }
    switch (request->kind) {
        case kKindInitialise: return Initialise(request);
        case kKindOpenPort: return OpenPort(request);
        case kKindAddressText: return AddressTextQuery(request);
        case kKindDriverInfo: return DriverInformation(request);
        case kKindCardInit: return CardInitialisation(request);
        case kKindAnswer19: return 19;
        case kKindReleaseSerial: return ReleaseSerialDrivers();
        default: break;
    }
    if (!cancel) request->stamp = TimeStamp();
    PortRecord* port = PortAt(request->port);
    if (port == nullptr) {
        if (cancel) {
            TakeOnEntry(request);
            request->stamp = TimeStamp();
        }
        return CompleteAsBadPort(request);
    }
    if (HostInputUnusable(request)) return RefuseHostInput(request);
    // Submitted from a completion or trace routine of another port, whose
    // lock this thread holds: carried out once the thread has left it.
    if (TakesPortLock(request->kind) && HoldsOtherPortLock(port) && DeferRequest(request)) return 0;
    return DispatchPortKind(port, request);
}

namespace {

// The requests that the ports put off come back here.
struct DeferredDispatcherInstaller {
    DeferredDispatcherInstaller() { SetDeferredDispatcher(&DispatchDeferred); }
} deferredDispatcherInstaller;

}  // namespace

int32_t DispatchDeferred(RequestBlock* request) {
    PortRecord* port = PortAt(request->port);
    if (port == nullptr) return CompleteAsBadPort(request);
    return DispatchPortKind(port, request);
}

}  // namespace kaltry
