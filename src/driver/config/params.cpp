#include "config/params.h"

#include <atomic>

#include "config/info.h"
#include "host/region.h"
#include "platform/mutex.h"

namespace kaltry {
namespace {

// The values change together, under the lock, at port opens on any thread;
// readers take the lock too and see one set. ExtraDebug, which the receive
// path looks at on every receive event, and back-to-back sending with its
// gap, which the end of every exchange looks at, are also kept alone.
Mutex parameterLock;
DriverParameters stored = {kDefaultInitType,   kDefaultMaxBits,    kDefaultInitUnitAddress,
                           kDefaultExtraDebug, kDefaultBackToBack, kDefaultInterFrameGap};

// The gap the engine uses: kPacedByTick while back-to-back sending is off.
int32_t GapInForce(const DriverParameters& set) {
    if (set.backToBack == 0) return kPacedByTick;
    if (set.interFrameGap < 0) return 0;
    return set.interFrameGap > kInterFrameGapLimit ? kInterFrameGapLimit : set.interFrameGap;
}

}  // namespace

std::atomic<int32_t> extraDebugSet{kDefaultExtraDebug};
std::atomic<int32_t> backToBackGap{kPacedByTick};

void SetParameters(const DriverParameters& fresh) {
    MutexGuard guard(parameterLock);
    stored = fresh;
    extraDebugSet.store(fresh.extraDebug);
    backToBackGap.store(GapInForce(fresh));
}

// The values are read from the host outside the lock and stored under it.
void RefreshParameters() {
    const char* section = InfoBlock().protocolName;
    DriverParameters now = CurrentParameters();
    DriverParameters fresh;
    fresh.initType = static_cast<int16_t>(ParameterGetInt(section, "InitType", now.initType));
    fresh.maxBits = static_cast<int16_t>(ParameterGetInt(section, "MaxBits", now.maxBits));
    fresh.initUnitAddress = ParameterGetInt(section, "InitUnitAddress", now.initUnitAddress);
    fresh.extraDebug = ParameterGetInt(section, "ExtraDebug", now.extraDebug);
    fresh.backToBack = ParameterGetInt(section, "BackToBack", now.backToBack);
    fresh.interFrameGap = ParameterGetInt(section, "InterFrameGap", now.interFrameGap);
    SetParameters(fresh);
}

DriverParameters CurrentParameters() {
    MutexGuard guard(parameterLock);
    return stored;
}

}  // namespace kaltry
