// Checks on what the host hands over, made before a handler touches it. A
// request whose data block is missing, or whose open block names no record
// or no unit table, is refused with status 15 and completed: nothing behind
// a null address is read or written.
#pragma once

#include "host/records.h"
#include "host/status.h"

namespace kaltry {

// Which kinds read or write their data block.
enum class BlockUse : int8_t {
    kNone,    // never looked at (or the channel layer's)
    kAlways,  // always read or written
    kValues,  // reads and writes: only when they move values through it
};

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

// True when the request's kind uses its data block and the block is null,
// or, for an open (kind 1), when the open block names no port record, or a
// unit count above 0 without a unit table.
bool OpenBlockUnusable(const RequestBlock* request);
inline bool HostInputUnusable(const RequestBlock* request, BlockUse use) {
    bool needed = use == BlockUse::kAlways || (use == BlockUse::kValues && MovesThroughDataBlock(request));
    if (!needed) return false;
    if (request->data == nullptr) return true;
    return request->kind == kKindOpenPort && OpenBlockUnusable(request);
}

}  // namespace kaltry
