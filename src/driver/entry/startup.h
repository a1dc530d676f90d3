// Library start-up: attaches the host's serial-driver layer. Nothing else
// needs setting up: every table and lock of the driver is ready at load.
#pragma once

#include <cstdint>

namespace kaltry {

// Returns true when the load may go on; shows the message box and returns
// false when the serial-driver layer is missing.
bool RunLibraryStartup();

// Request kind 22.
int32_t ReleaseSerialDrivers();

}  // namespace kaltry
