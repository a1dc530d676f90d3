// What a port request is carried out with: the request, what was read from
// its data block during the Driver call (the host keeps that block only for
// the call), the port it was found for, and what became of it when its
// handler could not enter that port.
#pragma once

#include <cstdint>

#include "host/complete.h"
#include "host/records.h"
#include "port/port_entry.h"

namespace kaltry {

// Kind 1: the open block as it was at the call.
struct OpenArgs {
    PortRecord* record;
    UnitEntry* units;
    int16_t unitCount;
    void* channelSettings;  // passed to ChannelOpen by address
    const char* portName;
};

struct RequestCall {
    RequestBlock* request;
    // The port as the dispatcher found it at the call: a port closed since
    // (and perhaps another opened in its slot) refuses the request with 18.
    int16_t port;
    uint32_t generation;
    int16_t station;  // kind 3: the station of the probe block
    OpenArgs open;    // kind 1
    int listed;       // a request carried out from the put-off list: its place there; else -1
    // Set by a handler whose port lock another thread holds while this one
    // holds a port lock of its own: the request waits until the thread
    // holds none (it is put off), and the handler did nothing.
    bool putOff;
};

// A request handler's way into its port: the port's lock, held while the
// slot holds the port the dispatcher found. A request carried out from the
// put-off list leaves the list here, under the lock, unless a cancel, flush
// or unit removal took it back meanwhile (takenBack).
class RequestGuard : public PortGuard {
public:
    explicit RequestGuard(RequestCall& call) : PortGuard(call.port, true) {
        if (entry() == Entry::kHeldElsewhere) return;
        if (call.listed >= 0) TakeFromList(call);
        if (port() != nullptr && ctx().generation != call.generation) Leave();
    }
    bool takenBack() const { return takenBack_; }

private:
    void TakeFromList(const RequestCall& call);

    bool takenBack_ = false;
};

// For a handler whose guard did not enter the port: the request is put off
// (0), was taken back (0, nothing more to do), or is refused with 18.
int32_t NotEntered(const RequestGuard& guard, RequestCall& call);

}  // namespace kaltry
