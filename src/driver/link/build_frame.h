// Takes the next pending request (or group of requests) of a port, writes
// its frame into txBuffer and moves the requests it answers to sentQueue.
//
// After a build the port's status and txLength agree: status 0 with a
// complete, well-formed frame of txLength characters; or a nonzero status
// (11: the channel check before a unit probe failed; 15: a request that
// cannot be framed) with txLength 0, nothing to put on the line. In both
// cases the requests are in sentQueue, and the transmit step completes them
// with that status instead of writing when txLength is 0.
#pragma once

#include <cstdint>

#include "codec/encode.h"
#include "host/records.h"
#include "port/port_entry.h"
#include "port/port_state.h"

namespace kaltry {

// What a build found in the queues, for the poll tick, whose transmit step
// then need not count sentQueue again: a frame built (its requests in
// sentQueue), a frame already in flight (sentQueue not empty), or nothing
// to do (both queues empty).
enum class BuildOutcome : int8_t { kBuilt, kInFlight, kIdle };

// The build, with the port lock held.
BuildOutcome BuildNextFrame(const PortContext& ctx);
// The same for a caller without the lock: takes it for the build. 1 when a
// frame was built, 0 when an exchange is in flight or nothing waits.
int32_t BuildFrame(PortRecord* port);

// Composes the grouped frame headed by first (already taken from
// pendingQueue) into writer: the waiting requests that can join move from
// pendingQueue to sentQueue behind it, in queue order, and what each brings
// is kept in kept. Returns 0, or 15 when first cannot head a grouped frame
// (then it alone goes to sentQueue).
Status BuildGroupedFrame(RequestBlock* first, PortRecord* port, FramedGroup& kept, FrameWriter& writer);

// Turns a unit probe or unit check into a read of one word at
// InitUnitAddress; the request keeps these fields until it completes.
void PrepareProbe(RequestBlock* request);

// The fields that the encoder reads from a request of the port; a unit
// index outside the port's table gives a station that no frame carries.
void FieldsOfRequest(const PortRecord* port, const RequestBlock* request, FrameFields* fields);
// The station FieldsOfRequest gives the request.
int32_t StationOfRequest(const PortRecord* port, const RequestBlock* request);
// FieldsOfRequest for a request whose station the caller knows already.
void FieldsWithStation(const RequestBlock* request, int32_t station, FrameFields* fields);

}  // namespace kaltry
