// QvRegion.dll: the host emulation's region library built for Windows. It
// exports the region routines at the ordinals of ../../driver/platform/
// qvregion.def, where KALTRY.dll imports them, and the emulation's own
// routines by name for the test host. Loading it makes the COM channel kind
// available beside the in-memory channels.
#include <windows.h>

#include "hostemu/win32/com_channel.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) hostemu::RegisterChannelKind(&hostemu::ComChannelKind());
    return TRUE;
}
