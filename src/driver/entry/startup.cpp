#include "entry/startup.h"

#include <atomic>

#include "host/region.h"
#include "platform/message_box.h"

namespace kaltry {
namespace {

// Successful attachments of the serial-driver layer (16-bit signed, 0 at
// load); kind 22 may come on any thread.
std::atomic<int16_t> attachCount{0};

}  // namespace

bool RunLibraryStartup() {
    int32_t attached = SerialDriversOpen(0, 0, 0, 0, 0);
    if (static_cast<int16_t>(attached) != 0) {
        attachCount.fetch_add(1);
        return true;
    }
    ShowErrorBox("Cannot find serial drivers\n");
    return false;
}

int32_t ReleaseSerialDrivers() {
    int16_t before = attachCount.fetch_sub(1);
    if (before > 0) SerialDriversClose();
    return 1;
}

}  // namespace kaltry
