// The library's exported entry points.
//
// Driver is exported by name (ordinal 2 in the Windows build). A driver built
// on a UI framework would switch the framework's module state around each
// call; this driver has no such framework, so nothing surrounds the dispatch
// but the thread's put-off work once it holds no port lock.

#include "entry/dispatch.h"
#include "entry/put_off_run.h"
#include "entry/startup.h"
#include "host/abi.h"

#if defined(_WIN32)
#include <windows.h>
#endif

extern "C" {

KALTRY_EXPORT int32_t KALTRY_CALL Driver(RequestBlock* request) {
    int32_t result = kaltry::DispatchRequest(request);
    kaltry::RunPutOffWork();
    return result;
}

#if defined(_WIN32)

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) return kaltry::RunLibraryStartup() ? TRUE : FALSE;
    return TRUE;
}

#else

// Called once by the host right after it loads the library: 1 lets the load
// go on, 0 refuses it (the host then unloads the library).
KALTRY_EXPORT int32_t KALTRY_CALL LibraryStartup(void) { return kaltry::RunLibraryStartup() ? 1 : 0; }

#endif

}  // extern "C"
