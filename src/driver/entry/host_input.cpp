#include "entry/host_input.h"

namespace kaltry {

bool MovesThroughDataBlock(const RequestBlock* request) {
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

bool HostInputUnusable(const RequestBlock* request, BlockUse use) {
    bool needed = use == BlockUse::kAlways || (use == BlockUse::kValues && MovesThroughDataBlock(request));
    if (!needed) return false;
    if (request->data == nullptr) return true;
    if (request->kind != kKindOpenPort) return false;
    const PortOpenBlock* block = static_cast<const PortOpenBlock*>(request->data);
    return block->portRecord == nullptr || (block->unitCount > 0 && block->unitTable == nullptr);
}

}  // namespace kaltry
