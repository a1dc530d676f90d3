// The four driver parameters, process-wide, refreshed at every port open
// that finds a free slot.
#pragma once

#include <atomic>
#include <cstdint>

namespace kaltry {

struct DriverParameters {
    int16_t initType;          // InitType: register type written into unit probes
    int16_t maxBits;           // MaxBits: bit capacity of a register block
    int32_t initUnitAddress;   // InitUnitAddress: register read by unit probes
    int32_t extraDebug;        // ExtraDebug: nonzero adds raw and incomplete traces
};

// The values a port open keeps when the host's parameter file has no entry.
constexpr int16_t kDefaultInitType = 1;
constexpr int16_t kDefaultMaxBits = 256;
constexpr int32_t kDefaultInitUnitAddress = 3;
constexpr int32_t kDefaultExtraDebug = 0;

// Re-reads the four keys; a key the configuration lacks keeps its value.
void RefreshParameters();
// The four as one set: a reader never sees some of them before and some
// after a change.
void SetParameters(const DriverParameters& fresh);
DriverParameters CurrentParameters();
// ExtraDebug alone, for the receive path.
extern std::atomic<int32_t> extraDebugSet;
inline bool ExtraDebugOn() { return extraDebugSet.load(std::memory_order_relaxed) != 0; }

}  // namespace kaltry
