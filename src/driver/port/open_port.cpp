// Opening a port (request kind 1): a free slot, the channel, the three
// timers and the receive routine, in that order.
#include <cstdio>

#include "config/info.h"
#include "config/params.h"
#include "entry/complete.h"
#include "host/status.h"
#include "host/region.h"
#include "host/service.h"
#include "config/timing.h"
#include "platform/lock.h"
#include "platform/message_box.h"
#include "port/engine.h"
#include "port/lifecycle.h"
#include "port/port_state.h"
#include "port/port_table.h"
#include "port/teardown.h"

namespace kaltry {
namespace {

constexpr int kNoFreeSlot = -1;
// The message shown for a failed open holds at most 127 characters.
constexpr int kOpenMessageBytes = 128;

void DeleteCreatedTimers(PortRecord* port) {
    if (port->pollTimer != kNoTimer) DeleteTimer(port->pollTimer);
    if (port->responseTimer != kNoTimer) DeleteTimer(port->responseTimer);
    if (port->transmitTimer != kNoTimer) DeleteTimer(port->transmitTimer);
}

// All three timers are asked for before any refusal is looked at; on a
// refusal the ones that were made are deleted again.
int32_t CreatePortTimers(PortRecord* port, int16_t index) {
    port->pollTimer = CreateTimer(index, &PollTimerRoutine);
    port->responseTimer = CreateTimer(index, &ResponseTimerRoutine);
    // -1 names no timer: nothing is started on it.
    if (port->responseTimer != kNoTimer) StartTimer(port->responseTimer, ResponseTimeoutMs());
    port->transmitTimer = CreateTimer(index, &TransmitRoutine);
    if (port->pollTimer == kNoTimer || port->responseTimer == kNoTimer || port->transmitTimer == kNoTimer) {
        DeleteCreatedTimers(port);
        return kStatusTimerCreate;
    }
    return kStatusOk;
}

int32_t InstallReceiver(PortRecord* port, int16_t index) {
    // In polled mode the host collects characters with request kind 8.
    if (InfoBlock().polledReceive != 0) return kStatusOk;
    // A close of an earlier port on this channel that is still to be torn
    // down must not remove the routine installed now.
    KeepReceiverOf(port->channel);
    if (ChannelSetReceiver(port->channel, &ReceiveRoutine, index, KALTRY_RECEIVER_MODE) != 0) {
        DeleteCreatedTimers(port);
        return kStatusReceiverRefused;
    }
    return kStatusOk;
}

// Opens the port in a free slot: takes the unit table, resets the exchange
// state, sets up the lock, opens the channel, creates the three timers and
// installs the receive routine. The port is entered in portTable only when
// every one of these succeeded. A channel that was opened for a port that then failed
// stays open: the region library offers no way to close it. The host keeps
// it, and a later open of the same line is handed the same channel again.
int32_t OpenInSlot(PortOpenBlock* block, RequestBlock* request, int16_t index) {
    PortRecord* port = block->portRecord;
    port->unitCount = block->unitCount;
    port->unitTable = block->unitTable;
    request->port = index;
    port->retransmitPending = 0;
    port->readyToSend = 0;
    port->portIndex = index;
    port->retriesLeft = RetryBudget();
    // Whatever an earlier port of the slot left: no timer of this port runs yet.
    ClearPortState(port);
    // Before the channel can call the receive routine, which takes the lock.
    PortLockInit(port, index);

    int32_t status = ChannelOpen(block->portName, &port->channel, &block->channelSettings);
    if (status != kStatusOk) return status;
    status = CreatePortTimers(port, index);
    if (status != kStatusOk) return status;
    status = InstallReceiver(port, index);
    if (status != kStatusOk) return status;
    for (int i = 0; i < kStatisticsNameCount; ++i) port->statNames[i] = statisticsNames[i];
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
// timers, and the port is entered only when all of that succeeded. The
// names are in place before the port can be seen.
int32_t OpenPort(RequestBlock* request) {
    PortOpenBlock* block = static_cast<PortOpenBlock*>(request->data);
    int slot = ClaimFreeSlot();
    if (slot == kNoFreeSlot) {
        // request->port stays as it came, and the parameters are not read.
        request->status = kStatusNoPortSlot;
    } else {
        int16_t index = static_cast<int16_t>(slot);
        request->status = OpenInSlot(block, request, index);
        if (request->status == kStatusOk) {
            EnterPort(slot, block->portRecord);
        } else {
            PortLockUnpin(block->portRecord);
            ReleaseClaim(slot);
        }
        RefreshParameters();
    }
    if (request->status != kStatusOk) ShowOpenFailure(request->status, block->portName);
    return CompleteRequest(request);
}

}  // namespace kaltry
