/*
 * Passes the four arguments on unchanged to the recorder's own entry.
 */
#include "hostemu/win32/recorder_bridge.h"

#include "hostemu/recorder.h"

namespace hostemu {

void RecordCapturedMessageBox(void* owner, const char* text, const char* caption, uint32_t type) {
    RecordMessageBox(owner, text, caption, type);
}

}  // namespace hostemu
