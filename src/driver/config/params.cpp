#include "config/params.h"

#include "config/info.h"
#include "host/region.h"

namespace kaltry {

DriverParameters parameters = {
    kDefaultInitType,         // initType
    kDefaultMaxBits,          // maxBits
    kDefaultInitUnitAddress,  // initUnitAddress
    kDefaultExtraDebug,       // extraDebug
};

void RefreshParameters() {
    const char* section = InfoBlock().protocolName;
    parameters.initType = static_cast<int16_t>(ParameterGetInt(section, "InitType", parameters.initType));
    parameters.maxBits = static_cast<int16_t>(ParameterGetInt(section, "MaxBits", parameters.maxBits));
    parameters.initUnitAddress = ParameterGetInt(section, "InitUnitAddress", parameters.initUnitAddress);
    parameters.extraDebug = ParameterGetInt(section, "ExtraDebug", parameters.extraDebug);
}

}  // namespace kaltry
