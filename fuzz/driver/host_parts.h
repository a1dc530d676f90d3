// Pieces the host's files share.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/guarded.h"
#include "host/status.h"

namespace fuzz {

// The byte the host keeps in the parts of its memory the driver must not write.
constexpr uint8_t kHostByte = 0x5C;

inline bool Admitted(int8_t kind) {
    return kind == kaltry::kKindUnitProbe || kind == kaltry::kKindRead || kind == kaltry::kKindWrite ||
           kind == kaltry::kKindUnitCheck || kind == kaltry::kKindReadSecond || kind == kaltry::kKindWriteSecond;
}

inline std::vector<uint8_t> Copy(const Guarded& block) {
    return block.bytes() != nullptr ? std::vector<uint8_t>(block.bytes(), block.bytes() + block.size())
                                    : std::vector<uint8_t>();
}

inline bool Same(const Guarded& block, const std::vector<uint8_t>& copy) {
    return copy.size() == block.size() && (copy.empty() || std::memcmp(block.bytes(), copy.data(), copy.size()) == 0);
}

}  // namespace fuzz
