#include "entry/dispatch.h"

#include "config/info.h"
#include "config/queries.h"
#include "entry/host_input.h"
#include "entry/put_off_run.h"
#include "entry/routines.h"
#include "entry/startup.h"
#include "host/complete.h"
#include "host/service.h"
#include "host/status.h"
#include "link/exchange.h"
#include "platform/message_box.h"
#include "platform/port_lock.h"
#include "port/lifecycle.h"
#include "port/put_off.h"
#include "port/station_address.h"
#include "port/units.h"

namespace kaltry {
namespace {

int32_t Initialise(RequestCall& call) {
    // Offset 0 holds the service routine; the word at offset 4 is not used.
    InstallHostService(*static_cast<HostServiceRoutine*>(call.request->data));
    return CompleteRequest(call.request);
}

const PortRoutines kPortRoutines = {&PollTimerRoutine, &ResponseTimerRoutine, &TransmitRoutine, &ReceiveRoutine};

// An open carried out from the put-off list leaves it here: it enters no
// port's lock.
int32_t Open(RequestCall& call) {
    if (call.listed >= 0 && !TakePutOff(call.listed, call.request)) return 0;
    return OpenPort(call, kPortRoutines);
}

int32_t CardInitialisation(RequestCall& call) {
    ShowErrorBox("No card needed for serial driver\n");
    call.request->hostError = kHostErrorCardInit;
    return 1;
}

int32_t Answer19(RequestCall&) { return 19; }

int32_t ReleaseSerial(RequestCall&) { return ReleaseSerialDrivers(); }

int32_t AnswerOne(RequestCall& call) {
    *static_cast<int16_t*>(call.request->data) = 1;
    return CompleteRequest(call.request);
}

int32_t RegisterLimits(RequestCall& call) { return RegisterLimitsQuery(call.request); }
int32_t AddressText(RequestCall& call) { return AddressTextQuery(call.request); }
int32_t Information(RequestCall& call) { return DriverInformation(call.request); }

int32_t Refuse(RequestCall& call) {
    call.request->status = kStatusUnsupported;
    return CompleteRequest(call.request);
}

using Handler = int32_t (*)(RequestCall& call);

// One row per request kind.
struct KindRow {
    Handler handler;
    // Stamped, and refused with 18 unless its port is open.
    bool portBound;
    BlockUse block;
    // Works under its port's lock, or is an open: put off behind what its
    // thread put off already for the same port (an open: a close), and (a
    // port request) when another thread holds the port's lock while this
    // one holds a port lock of its own.
    bool ordered;
    // Taken on (reset, busy, stamped) by its handler, under the port lock,
    // and refused there when the port is not open: a cancel names a request
    // that may still sit in a queue, where the engine works on it.
    bool takenOnByHandler = false;
};

constexpr KindRow kNoHandler = {&Refuse, true, BlockUse::kNone, false};
constexpr KindRow kAdmitted = {&AdmitToPort, true, BlockUse::kValues, true};

constexpr KindRow kKinds[] = {
    /* 0 */ {&Initialise, false, BlockUse::kAlways, false},
    /* 1 */ {&Open, false, BlockUse::kAlways, true},
    /* 2 */ {&PassChannelRequest, true, BlockUse::kNone, true},
    /* 3 */ {&RegisterUnit, true, BlockUse::kAlways, true},
    /* 4 */ kAdmitted,
    /* 5 */ kAdmitted,
    /* 6 */ kNoHandler,
    /* 7 */ {&CancelRequest, true, BlockUse::kNone, true, true},
    /* 8 */ {&ReceivePoll, true, BlockUse::kNone, true},
    /* 9 */ {&RegisterLimits, true, BlockUse::kAlways, false},
    /* 10 */ {&RemoveUnit, true, BlockUse::kNone, true},
    /* 11 */ {&FlushPort, true, BlockUse::kNone, true},
    /* 12 */ {&ClosePort, true, BlockUse::kNone, true},
    /* 13 */ {&AddressText, false, BlockUse::kAlways, false},
    /* 14 */ {&PortStatistics, true, BlockUse::kAlways, true},
    /* 15 */ {&TraceHook, true, BlockUse::kNone, true},
    /* 16 */ {&Information, false, BlockUse::kAlways, false},
    /* 17 */ kAdmitted,
    /* 18 */ {&CardInitialisation, false, BlockUse::kNone, false},
    /* 19 */ {&Answer19, false, BlockUse::kNone, false},
    /* 20 */ kAdmitted,
    /* 21 */ kAdmitted,
    /* 22 */ {&ReleaseSerial, false, BlockUse::kNone, false},
    /* 23 */ kNoHandler,
    /* 24 */ kNoHandler,
    /* 25 */ kNoHandler,
    /* 26 */ kNoHandler,
    /* 27 */ kNoHandler,
    /* 28 */ kNoHandler,
    /* 29 */ kNoHandler,
    /* 30 */ {&AnswerOne, true, BlockUse::kAlways, false},
};

const KindRow& RowOf(int8_t kind) {
    if (kind < 0 || kind >= static_cast<int8_t>(sizeof kKinds / sizeof kKinds[0])) return kNoHandler;
    return kKinds[kind];
}

// What the handler needs of the data block, read now: the host keeps the
// block only for the call. False when it cannot be used.
bool ReadBlock(RequestCall& call) {
    RequestBlock* request = call.request;
    if (request->kind == kKindOpenPort) {
        PortOpenBlock* block = static_cast<PortOpenBlock*>(request->data);
        call.open =
            OpenArgs{block->portRecord, block->unitTable, block->unitCount, &block->channelSettings, block->portName};
    } else if (request->kind == kKindUnitProbe) {
        // A unit whose station no frame can carry is never entered.
        const char* text = static_cast<const UnitProbeBlock*>(request->data)->addressText;
        return text != nullptr && ParseStationAddress(text, &call.station);
    }
    return true;
}

// Put off, or refused with 15 when the list has no room for it.
int32_t PutOffOrRefuse(const RequestCall& call) {
    if (PutOff(call)) return 0;
    RequestBlock* request = call.request;
    request->status = kStatusUnsupported;
    switch (request->kind) {
        // Kinds that are never completed.
        case kKindChannelRequest:
        case kKindCancel:
        case kKindReceivePoll:
        case kKindTraceHook: request->busy = 0; return 0;
        default: return CompleteRequest(request);
    }
}

// Behind a request of its thread it must not overtake, unless this thread
// holds its port's lock already: then it runs as outside a completion.
bool WaitsBehind(const KindRow& row, const RequestCall& call) {
    if (!row.ordered || !AnythingPutOff() || !PutOffAhead(call) || !AnyPortLockHeldHere()) return false;
    PortRecord* port = PortAt(call.port);
    return !row.portBound || port == nullptr || !PortLockHeldHere(PortLockOf(port));
}

int32_t Carry(const KindRow& row, RequestCall& call) {
    if (WaitsBehind(row, call)) return PutOffOrRefuse(call);
    int32_t result = row.handler(call);
    if (call.putOff) return PutOffOrRefuse(call);
    return result;
}

}  // namespace

int32_t DispatchRequest(RequestBlock* request) {
    // No record to answer in: nothing happens, and the result says the
    // request could not be handled.
    if (request == nullptr) return kStatusUnsupported;
    const KindRow& row = RowOf(request->kind);
    const bool takeOn = !row.takenOnByHandler;
    if (takeOn) TakeOnEntry(request, KeepsStatusOnEntry(request));
    RequestCall call{request, request->port, 0, 0, OpenArgs{}, -1, false};
    if (row.portBound) {
        if (takeOn) request->stamp = TimeStamp();
        PortRef found = LookUpPort(request->port);
        if (found.record == nullptr && takeOn) return CompleteAsBadPort(request);
        call.generation = found.generation;
    }
    if (HostInputUnusable(request, row.block) || !ReadBlock(call)) return RefuseHostInput(request);
    return Carry(row, call);
}

int32_t RunPutOffRequest(RequestCall& call, int8_t kind) { return Carry(RowOf(kind), call); }

}  // namespace kaltry
