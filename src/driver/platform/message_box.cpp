#include "platform/message_box.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
// Provided by the loading process, with the Win32 signature.
extern "C" int32_t MessageBoxA(void* owner, const char* text, const char* caption, uint32_t type);
#endif

namespace kaltry {

void ShowErrorBox(const char* text) {
#if defined(_WIN32)
    MessageBoxA(nullptr, text, "Error", MB_OK);
#else
    MessageBoxA(nullptr, text, "Error", 0);
#endif
}

}  // namespace kaltry
