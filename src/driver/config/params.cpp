#include "config/params.h"

#include "config/info.h"
#include "host/region.h"
#include "platform/global_lock.h"

namespace kaltry {

DriverParameters parameters = {
    kDefaultInitType,         // initType
    kDefaultMaxBits,          // maxBits
    kDefaultInitUnitAddress,  // initUnitAddress
    kDefaultExtraDebug,       // extraDebug
};

// Opens on other threads refresh while the engines of the open ports read:
// the values are read from the host outside the lock and stored under it.
void RefreshParameters() {
    const char* section = InfoBlock().protocolName;
    DriverParameters now = CurrentParameters();
    DriverParameters fresh;
    fresh.initType = static_cast<int16_t>(ParameterGetInt(section, "InitType", now.initType));
    fresh.maxBits = static_cast<int16_t>(ParameterGetInt(section, "MaxBits", now.maxBits));
    fresh.initUnitAddress = ParameterGetInt(section, "InitUnitAddress", now.initUnitAddress);
    fresh.extraDebug = ParameterGetInt(section, "ExtraDebug", now.extraDebug);
    GlobalLockGuard guard(kParameterLock);
    parameters = fresh;
}

DriverParameters CurrentParameters() {
    GlobalLockGuard guard(kParameterLock);
    return parameters;
}

}  // namespace kaltry
