#include "entry/host_input.h"

namespace kaltry {

bool OpenBlockUnusable(const RequestBlock* request) {
    const PortOpenBlock* block = static_cast<const PortOpenBlock*>(request->data);
    return block->portRecord == nullptr || (block->unitCount > 0 && block->unitTable == nullptr);
}

}  // namespace kaltry
