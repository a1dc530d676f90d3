// The driver information block with its register-type table behind it, and
// the names of the port statistics.
#pragma once

#include "host/records.h"
#include "host/status.h"

namespace kaltry {

extern DriverInfoImage driverInfo;
extern const char* const statisticsNames[kStatisticsNameCount];

inline DriverInfoBlock& InfoBlock() { return driverInfo.block; }

// Whether the request keeps the status it arrived with as it is taken on: a
// write, when the host has set keepWriteStatus to 1.
inline bool KeepsStatusOnEntry(const RequestBlock* request) {
    return InfoBlock().keepWriteStatus == 1 && request->kind == kKindWrite;
}

}  // namespace kaltry
