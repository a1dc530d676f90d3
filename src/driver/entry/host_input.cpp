#include "entry/host_input.h"

#include "entry/complete.h"
#include "host/status.h"

namespace kaltry {
namespace {

bool MovesValues(int8_t dataType) { return dataType == kDataBits || dataType == kDataWords; }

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
        // A text read fills 40 bytes whatever its count.
        case kKindRead:
        case kKindReadSecond:
            return request->dataType == kDataText || (MovesValues(request->dataType) && request->count > 0);
        case kKindWrite:
        case kKindWriteSecond: return MovesValues(request->dataType) && request->count > 0;
        default: return false;
    }
}

bool OpenBlockUnusable(const PortOpenBlock* block) {
    if (block->portRecord == nullptr) return true;
    return block->unitCount > 0 && block->unitTable == nullptr;
}

}  // namespace

bool HostInputUnusable(const RequestBlock* request) {
    if (!NeedsDataBlock(request)) return false;
    if (request->data == nullptr) return true;
    return request->kind == kKindOpenPort && OpenBlockUnusable(static_cast<const PortOpenBlock*>(request->data));
}

}  // namespace kaltry
