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

// One request's items: count registers from address upward, and for a
// write their values (count words, low byte first).
struct GroupRun {
    int32_t address;
    int16_t count;
    const uint8_t* data;
};

// A grouped frame being composed. The items are kept as runs while requests
// join and written in one loop when the group ends: every request that
// joins has been checked already, so nothing is written twice or taken back.
struct GroupFrame {
    int8_t kind;        // of the first request; joiners must match
    int8_t dataType;    // of the first request; joiners must match
    int32_t station;    // of the first request's unit; joiners must match
    int16_t items;      // item total so far
    int16_t countAt;    // where the two item-count characters go
    int16_t runCount;   // runs kept; none of count 0
    GroupRun runs[wire::kGroupItemMax];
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

// Whether count items from the address field first upward all fit the
// field: they run upward, so when the first and the last are within its
// range, so is every one between them. count is at least 1.
inline bool ItemAddressesFit(int32_t first, int32_t count) {
    return first >= 0 && first <= wire::kAddressMax - (count - 1);
}

// Adds the request's items to the group: "D", the address as four decimal
// digits, ","; for a write then the value as four upper-case hexadecimal
// digits and ",". One item per register. Fails the writer when they cannot
// be written (as GroupItemsFit) or would bring the group past kGroupItemMax
// items (too many for any frame). The characters go into the writer when
// the group ends.
// Inline: it runs once for every request that joins.
inline void AddGroupItems(GroupFrame& group, FrameWriter& writer, const FrameFields& fields) {
    if (writer.failed) return;
    if (fields.count < 0 || (group.kind == kKindWrite && fields.count > 0 && fields.data == nullptr)) {
        WriterFail(writer);
        return;
    }
    if (fields.count == 0) return;
    int32_t first = FrameAddress(fields.address);
    if (!ItemAddressesFit(first, fields.count)) {
        WriterFail(writer);
        return;
    }
    // More items than any frame holds: the group could never end well, and
    // the items are only ever counted up to that many.
    if (fields.count > wire::kGroupItemMax - group.items) {
        WriterFail(writer);
        return;
    }
    group.runs[group.runCount++] = GroupRun{first, fields.count, static_cast<const uint8_t*>(fields.data)};
    group.items = static_cast<int16_t>(group.items + fields.count);
}

// Writes every item of the group, with no "," after the last one, and
// fills in the item count; fails the writer when the items are more than
// kGroupItemMax or do not fit the work area.
void EndGroup(GroupFrame& group, FrameWriter& writer);

}  // namespace kaltry
