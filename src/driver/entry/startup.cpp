/*
 * Counts successful attachments, so that a release closes the serial layer only when the count was
 * above 0.
 */
#include "entry/startup.h"

#include "host/region.h"
#include "platform/message_box.h"

namespace kaltry {

int16_t attachCount = 0;

bool RunLibraryStartup() {
    int32_t attached = SerialDriversOpen(0, 0, 0, 0, 0);
    // Only the low 16 bits decide: 0x10000 would count as a failure.
    if (static_cast<int16_t>(attached) != 0) {
        ++attachCount;
        return true;
    }
    ShowErrorBox("Cannot find serial drivers\n");
    return false;
}

int32_t ReleaseSerialDrivers() {
    int16_t before = attachCount;
    attachCount = static_cast<int16_t>(before - 1);
    if (before > 0) SerialDriversClose();
    return 1;
}

}  // namespace kaltry
