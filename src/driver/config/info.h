// The driver information block with its register-type table behind it, and
// the names of the port statistics.
#pragma once

#include "host/records.h"

namespace kaltry {

extern DriverInfoImage driverInfo;
extern const char* const statisticsNames[kStatisticsNameCount];

inline DriverInfoBlock& InfoBlock() { return driverInfo.block; }

}  // namespace kaltry
