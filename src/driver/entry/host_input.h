// Checks on what the host hands over, made before a handler touches it. A
// request whose data block is missing, or whose open block names no record
// or no unit table, is refused with status 15 and completed: nothing behind
// a null address is read or written.
#pragma once

#include "host/records.h"
#include "host/status.h"

namespace kaltry {

// Whether a read or write (kinds 4, 5, 20, 21) moves values through its data
// block: bits or words, at least one; a text read fills 40 bytes whatever
// its count. Other kinds: false.
inline bool MovesThroughDataBlock(const RequestBlock* request) {
    int8_t dataType = request->dataType;
    bool values = (dataType == kDataBits || dataType == kDataWords) && request->count > 0;
    switch (request->kind) {
        case kKindRead:
        case kKindReadSecond: return values || dataType == kDataText;
        case kKindWrite:
        case kKindWriteSecond: return values;
        default: return false;
    }
}

// The check below for a request admitted as it is (port/units.h): it needs
// a block only when it moves values through it.
inline bool AdmittedInputUnusable(const RequestBlock* request) {
    return request->data == nullptr && MovesThroughDataBlock(request);
}

// True when the request's kind reads or writes its data block and the block
// is null, or, for an open (kind 1), when the open block names no port
// record, or a unit count above 0 without a unit table. Kinds whose data
// the driver never looks at (7, 8, 10, 11, 12, 15, 17, 18, 19, 22), the
// channel request (2, whose block is the channel layer's) and reads and
// writes that move no values need no block.
bool HostInputUnusable(const RequestBlock* request);

// A refused request is completed with RefuseHostInput (entry/complete.h).

}  // namespace kaltry
