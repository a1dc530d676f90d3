// MessageBoxA for hosts without a window system: the box is recorded and
// answered with OK at once (see recorder.h). A Windows build takes the real
// one from user32 instead of this file.
#include "hostemu/recorder.h"

extern "C" int32_t MessageBoxA(void* owner, const char* text, const char* caption, uint32_t type) {
    return hostemu::RecordMessageBox(owner, text, caption, type);
}
