// Opening a port (request kind 1): a free slot, the channel, the three
// timers and the receive routine, in that order.
#include <cstdio>

#include "config/info.h"
#include "config/params.h"
#include "config/timing.h"
#include "host/complete.h"
#include "host/region.h"
#include "host/service.h"
#include "host/status.h"
#include "platform/message_box.h"
#include "port/lifecycle.h"
#include "port/port_table.h"

namespace kaltry {
namespace {

// The message shown for a failed open holds at most 127 characters.
constexpr int kOpenMessageBytes = 128;

// All three timers are asked for before any refusal is looked at; on a
// refusal the ones that were made are deleted again by the slot's teardown.
int32_t CreatePortTimers(PortRecord* port, int16_t index, const PortRoutines& routines) {
    port->pollTimer = CreateTimer(index, routines.poll);
    port->responseTimer = CreateTimer(index, routines.response);
    // -1 names no timer: nothing is started on it.
    if (port->responseTimer != kNoTimer) StartTimer(port->responseTimer, ResponseTimeoutMs());
    port->transmitTimer = CreateTimer(index, routines.transmit);
    bool all = port->pollTimer != kNoTimer && port->responseTimer != kNoTimer && port->transmitTimer != kNoTimer;
    return all ? kStatusOk : kStatusTimerCreate;
}

// Opens the port in its claimed slot: takes the unit table, resets the
// exchange state, opens the channel, creates the three timers and installs
// the receive routine. A channel that was opened for a port that then failed
// stays open: the region library offers no way to close it. The host keeps
// it, and a later open of the same line is handed the same channel again.
int32_t OpenInSlot(const OpenArgs& args, RequestBlock* request, int16_t index, const PortRoutines& routines,
                   PortTeardown* created) {
    PortRecord* port = args.record;
    port->unitCount = args.unitCount;
    port->unitTable = args.units;
    request->port = index;
    port->retransmitPending = 0;
    port->readyToSend = 0;
    port->portIndex = index;
    port->retriesLeft = RetryBudget();
    StateOfSlot(index) = PortState{};

    int32_t status = ChannelOpen(args.portName, &port->channel, args.channelSettings);
    if (status != kStatusOk) return status;
    status = CreatePortTimers(port, index, routines);
    *created = PortTeardown{{port->pollTimer, port->responseTimer, port->transmitTimer}, port->channel, false};
    if (status != kStatusOk) return status;
    // In polled mode the host collects characters with request kind 8.
    bool polled = InfoBlock().polledReceive != 0;
    NoteChannel(index, port->channel, polled ? nullptr : routines.receive);
    if (polled) return kStatusOk;
    if (ChannelSetReceiver(port->channel, routines.receive, index, KALTRY_RECEIVER_MODE) != 0) {
        NoteChannel(index, port->channel, nullptr);
        return kStatusReceiverRefused;
    }
    return kStatusOk;
}

void ShowOpenFailure(int32_t status, const char* portName) {
    char text[kOpenMessageBytes];
    // protocolName is a fixed field of 32 characters; the precision keeps the
    // read inside it.
    std::snprintf(text, sizeof text, "Error 0x%lx on opening '%s' for protocol '%.32s'",
                  static_cast<unsigned long>(static_cast<uint32_t>(status)), portName, InfoBlock().protocolName);
    ShowErrorBox(text);
}

}  // namespace

// Opens run on any of the host's threads. The slot is chosen and claimed in
// one step that no other open or close can come between; the claim keeps it
// from every other open while this one opens the channel and creates the
// timers, and the port is entered only when all of that succeeded. A record
// that is open already is refused, and its port left as it is. The names
// are in place before the port can be seen.
int32_t OpenPort(RequestCall& call, const PortRoutines& routines) {
    RequestBlock* request = call.request;
    const OpenArgs& args = call.open;
    int32_t status = kStatusOk;
    PortTeardown stop;
    int slot = ClaimSlot(args.record, &status, &stop);
    if (status == kStatusUnsupported) return RefuseHostInput(request);
    for (TimerId timer : stop.timers) {
        if (timer != kNoTimer) StopTimer(timer);
    }
    if (slot < 0) {
        // request->port stays as it came, and the parameters are not read.
        request->status = status;
    } else {
        PortTeardown created{{kNoTimer, kNoTimer, kNoTimer}, 0, false};
        int16_t index = static_cast<int16_t>(slot);
        request->status = OpenInSlot(args, request, index, routines, &created);
        if (request->status == kStatusOk) {
            for (int i = 0; i < kStatisticsNameCount; ++i) args.record->statNames[i] = statisticsNames[i];
            EnterPort(slot, args.record);
        } else {
            TearDownWhenUnlocked(WithdrawPort(slot, created, CurrentThreadTag()));
        }
        RefreshParameters();
    }
    if (request->status != kStatusOk) ShowOpenFailure(request->status, args.portName);
    return CompleteRequest(request);
}

}  // namespace kaltry
