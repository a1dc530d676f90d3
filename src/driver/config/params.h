// The driver parameters, process-wide, refreshed at every port open that
// finds a free slot: the four of every host, and the two of back-to-back
// sending, which a host turns on in the same section.
#pragma once

#include <atomic>
#include <cstdint>

namespace kaltry {

struct DriverParameters {
    int16_t initType;         // InitType: register type written into unit probes
    int16_t maxBits;          // MaxBits: bit capacity of a register block
    int32_t initUnitAddress;  // InitUnitAddress: register read by unit probes
    int32_t extraDebug;       // ExtraDebug: nonzero adds raw and incomplete traces
    int32_t backToBack;       // BackToBack: nonzero sends the next frame when an exchange ends
    int32_t interFrameGap;    // InterFrameGap: ms of quiet before that frame (back to back only)
};

// The values a port open keeps when the host's parameter file has no entry.
constexpr int16_t kDefaultInitType = 1;
constexpr int16_t kDefaultMaxBits = 256;
constexpr int32_t kDefaultInitUnitAddress = 3;
constexpr int32_t kDefaultExtraDebug = 0;
constexpr int32_t kDefaultBackToBack = 0;
constexpr int32_t kDefaultInterFrameGap = 0;
// The gap is a timer period of the same range as the information block's
// timings: 0 to 32767 ms; a value outside it is taken as the nearest end.
constexpr int32_t kInterFrameGapLimit = 32767;

// Re-reads the keys, the four first and in their order, then BackToBack
// and InterFrameGap; a key the configuration lacks keeps its value.
void RefreshParameters();
// The parameters as one set: a reader never sees some of them before and some
// after a change.
void SetParameters(const DriverParameters& fresh);
DriverParameters CurrentParameters();
// ExtraDebug alone, for the receive path.
extern std::atomic<int32_t> extraDebugSet;
inline bool ExtraDebugOn() { return extraDebugSet.load(std::memory_order_relaxed) != 0; }
// Back-to-back sending alone, for the end of every exchange: the gap in
// milliseconds when it is on, kPacedByTick when frames wait for the poll
// tick (the default).
constexpr int32_t kPacedByTick = -1;
extern std::atomic<int32_t> backToBackGap;
inline int32_t BackToBackGapMs() { return backToBackGap.load(std::memory_order_relaxed); }

}  // namespace kaltry
