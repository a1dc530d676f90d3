#include "hostemu/win32/message_box_capture.h"

#include <windows.h>

#include <cstring>

#include "hostemu/win32/recorder_bridge.h"

namespace hostemu {
namespace {

thread_local HHOOK captureHook = nullptr;
// The box answered last on this thread: it is activated again while it
// closes, and must be recorded once.
thread_local HWND answered = nullptr;

// The static control that holds a message box's text.
constexpr int kMessageTextId = 0xFFFF;
// The recorder cuts longer texts; these only need to hold what it keeps.
constexpr int kTextBytes = 512;
constexpr int kCaptionBytes = 64;

// A message box of this thread. Wine also tells a thread's hook about the
// activation of other programs' windows on the same desktop; those are
// theirs to answer.
bool IsMessageBox(HWND window) {
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return false;
    char className[16] = "";
    if (GetClassNameA(window, className, sizeof className) == 0) return false;
    // The dialog class of message boxes.
    return std::strcmp(className, "#32770") == 0 && GetDlgItem(window, kMessageTextId) != nullptr;
}

bool Has(HWND box, int id) { return GetDlgItem(box, id) != nullptr; }

// The MB_ button set that gives the buttons the box has.
uint32_t ButtonsOf(HWND box) {
    if (Has(box, IDYES) && Has(box, IDNO)) return Has(box, IDCANCEL) ? MB_YESNOCANCEL : MB_YESNO;
    if (Has(box, IDABORT)) return MB_ABORTRETRYIGNORE;
    if (Has(box, IDRETRY)) return MB_RETRYCANCEL;
    if (Has(box, IDCANCEL)) return MB_OKCANCEL;
    return MB_OK;
}

LRESULT CALLBACK CaptureProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        if (box != answered && IsMessageBox(box)) {
            answered = box;
            char text[kTextBytes] = "";
            char caption[kCaptionBytes] = "";
            GetDlgItemTextA(box, kMessageTextId, text, sizeof text);
            GetWindowTextA(box, caption, sizeof caption);
            RecordCapturedMessageBox(GetWindow(box, GW_OWNER), text, caption, ButtonsOf(box));
            int answer = Has(box, IDOK) ? IDOK : IDCANCEL;
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

bool CaptureMessageBoxesOnThisThread() {
    if (captureHook != nullptr) return true;
    captureHook = SetWindowsHookExA(WH_CBT, &CaptureProc, nullptr, GetCurrentThreadId());
    return captureHook != nullptr;
}

void StopCapturingMessageBoxesOnThisThread() {
    if (captureHook == nullptr) return;
    UnhookWindowsHookEx(captureHook);
    captureHook = nullptr;
    answered = nullptr;
}

}  // namespace hostemu
