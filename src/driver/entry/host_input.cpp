/*
 * Sorts requests by kind first and tests pointers second, so a null block counts against a request
 * only when its kind would use it.
 */
#include "entry/host_input.h"

#include "entry/complete.h"
#include "host/status.h"

namespace kaltry {
namespace {

bool NeedsDataBlock(const RequestBlock* request) {
    switch (request->kind) {
        case kKindInitialise:
        case kKindOpenPort:
        case kKindUnitProbe:
        case kKindRegisterLimits:
        case kKindAddressText:
        case kKindStatistics:
        case kKindDriverInfo:
        case kKindResultWord: return true;
        default: return MovesThroughDataBlock(request);
    }
}

bool OpenBlockUnusable(const PortOpenBlock* block) {
    if (block->portRecord == nullptr) return true;
    // A count of 0 or less passes even with a null table.
    return block->unitCount > 0 && block->unitTable == nullptr;
}

}  // namespace

bool HostInputUnusable(const RequestBlock* request) {
    if (!NeedsDataBlock(request)) return false;
    // This null test must precede the open-block check, which reads through the same pointer.
    if (request->data == nullptr) return true;
    return request->kind == kKindOpenPort && OpenBlockUnusable(static_cast<const PortOpenBlock*>(request->data));
}

}  // namespace kaltry
