#include "entry/dispatch.h"

#include "config/info.h"
#include "config/queries.h"
#include "entry/complete.h"
#include "entry/host_input.h"
#include "entry/startup.h"
#include "host/status.h"
#include "host/service.h"
#include "link/receive.h"
#include "platform/message_box.h"
#include "port/lifecycle.h"
#include "port/port_table.h"
#include "port/units.h"

namespace kaltry {
namespace {

void ResetOnEntry(RequestBlock* request) {
    bool keep = InfoBlock().keepWriteStatus == 1 && request->kind == kKindWrite;
    if (!keep) {
        request->status = kStatusOk;
        request->hostError = 0;
        request->errorDetail = 0;
    }
}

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

int32_t Refuse(RequestBlock* request) {
    request->status = kStatusUnsupported;
    return CompleteRequest(request);
}

int32_t DispatchPortKind(PortRecord* port, RequestBlock* request) {
    switch (request->kind) {
        case kKindChannelRequest: return PassChannelRequest(port, request);
        case kKindUnitProbe: return RegisterUnit(port, request);
        case kKindRead:
        case kKindWrite:
        case kKindUnitCheck:
        case kKindReadSecond:
        case kKindWriteSecond: AdmitRequest(port, request); return 0;
        case kKindCancel: return CancelRequest(port, request);
        case kKindReceivePoll:
            ReceiveResponse(port);
            request->busy = 0;
            return 0;
        case kKindRegisterLimits: return RegisterLimitsQuery(request);
        case kKindRemoveUnit: return RemoveUnit(port, request);
        case kKindFlushPort: return FlushPort(port, request);
        case kKindClosePort: return ClosePort(port, request);
        case kKindStatistics: return PortStatistics(port, request);
        case kKindTraceHook: return TraceHook(port, request);
        case kKindResultWord: return AnswerOne(request);
        default: return Refuse(request);
    }
}

}  // namespace

int32_t DispatchRequest(RequestBlock* request) {
    // No record to answer in: nothing happens, and the result says the
    // request could not be handled.
    if (request == nullptr) return kStatusUnsupported;
    ResetOnEntry(request);
    request->busy = 1;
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
    request->stamp = TimeStamp();
    PortRecord* port = PortAt(request->port);
    if (port == nullptr) {
        request->status = kStatusBadPort;
        return CompleteRequest(request);
    }
    if (HostInputUnusable(request)) return RefuseHostInput(request);
    return DispatchPortKind(port, request);
}

}  // namespace kaltry
