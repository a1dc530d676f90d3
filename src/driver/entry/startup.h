// Library start-up: attaches the host's serial-driver layer.
#pragma once

#include <cstdint>

namespace kaltry {

// Successful attachments of the serial-driver layer (16-bit signed, 0 at load).
extern int16_t attachCount;

// Returns true when the load may go on; shows the message box and returns
// false when the serial-driver layer is missing.
bool RunLibraryStartup();

// Request kind 22.
int32_t ReleaseSerialDrivers();

}  // namespace kaltry
