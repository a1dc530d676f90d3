// The grouped frame: a random-access read ("WRR") or write ("WRW") naming
// individual word registers, gathered from several small requests for one
// station. The items of each request are its count registers from its
// address upward, in order; the frame holds at most wire::kGroupItemMax.
//
// These are the steps of the composition; the walk that decides which
// waiting requests join, in queue order, is the engine's (BuildGroupedFrame
// in link/), the one place that composes a grouped frame.
#pragma once

#include <cstdint>

#include "codec/encode.h"

namespace kaltry {

// A grouped frame being composed: what a joining request must match, and
// the items written so far.
struct GroupFrame {
    int8_t kind;      // of the first request; joiners must match
    int8_t dataType;  // of the first request; joiners must match
    int32_t station;  // of the first request's unit; joiners must match
    int16_t items;    // item total so far
    int16_t countAt;  // where the two item-count characters go
};

// "WRR" for a read, "WRW" for a word write, null for anything else.
const char* GroupCommand(int8_t kind, int8_t dataType);

// True when every item of the request can be written: a count of 0 to 4,
// every item address (the low 16 bits of address + j) within 0 to 9999,
// and write data present.
bool GroupItemsFit(const FrameFields& fields);

// The joining tests, in order: the same kind, a count below 5, the same
// data type, fewer than 32 items so far, the same station; and then that
// its items can be written. A request that fails any of them stays where it
// is.
bool GroupJoins(const GroupFrame& group, const FrameFields& candidate);

// Writes the command, keeps room for the item count and adds the first
// request's items. Returns 15 (and fails the writer) when the first request
// has no grouped command or its items cannot be written.
Status BeginGroup(GroupFrame& group, FrameWriter& writer, const FrameFields& first);

// Adds the request's items to the group, "," between items: "D" and the
// address as four decimal digits; for a write then "," and the value as
// four upper-case hexadecimal digits. One item per register. Fails the
// writer when they cannot be written (as GroupItemsFit) or would bring the
// group past kGroupItemMax items (too many for any frame).
void AddGroupItems(GroupFrame& group, FrameWriter& writer, const FrameFields& fields);

// Fills in the item count.
void EndGroup(GroupFrame& group, FrameWriter& writer);

}  // namespace kaltry
