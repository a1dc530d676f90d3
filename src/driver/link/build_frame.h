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

namespace kaltry {

// 1 when a frame was built, 0 when an exchange is in flight or nothing waits.
// Takes the port lock for the build.
int32_t BuildFrame(PortRecord* port);
// The same, for a caller that holds the port lock already (the poll tick).
int32_t BuildFrameLocked(PortRecord* port);

// Composes the grouped frame headed by first (already taken from
// pendingQueue) into writer: the waiting requests that can join move from
// pendingQueue to sentQueue behind it, in queue order. Returns 0, or 15 when
// first cannot head a grouped frame (then it alone goes to sentQueue).
Status BuildGroupedFrame(RequestBlock* first, PortRecord* port, FrameWriter& writer);

// Turns a unit probe or unit check into a read of one word at
// InitUnitAddress; the request keeps these fields until it completes.
void PrepareProbe(RequestBlock* request);

// The fields that the encoder reads from a request of the port; a unit
// index outside the port's table gives a station that no frame carries.
void FieldsOfRequest(const PortRecord* port, const RequestBlock* request, FrameFields* fields);

}  // namespace kaltry
