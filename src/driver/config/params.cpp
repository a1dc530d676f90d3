#include "config/params.h"

#include <atomic>

#include "config/info.h"
#include "host/region.h"
#include "platform/mutex.h"

namespace kaltry {
namespace {

// The four values change together, under the lock, at port opens on any
// thread; readers take the lock too and see one set. ExtraDebug, which the
// receive path looks at on every receive event, is also kept alone.
Mutex parameterLock;
DriverParameters stored = {kDefaultInitType, kDefaultMaxBits, kDefaultInitUnitAddress, kDefaultExtraDebug};

}  // namespace

std::atomic<int32_t> extraDebugSet{kDefaultExtraDebug};

void SetParameters(const DriverParameters& fresh) {
    MutexGuard guard(parameterLock);
    stored = fresh;
    extraDebugSet.store(fresh.extraDebug);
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
    SetParameters(fresh);
}

DriverParameters CurrentParameters() {
    MutexGuard guard(parameterLock);
    return stored;
}

}  // namespace kaltry
