// Message boxes of a Windows host that runs unattended.
//
// The driver shows its boxes with the real MessageBoxA of user32. A capture
// on a thread (a WH_CBT hook) sees each message-box dialog as it is
// activated, records its text and caption in the recorder (recorder.h) as
// the portable MessageBoxA would, and answers it with OK at once, so no box
// waits for a person. The recorded type is read back from the box's buttons
// (MB_OK when it has the OK button alone); the owner is the box's owner
// window.
//
// The loader captures on the thread that loads the driver (the start-up
// step's box); a thread that submits requests which may show a box captures
// too (port open, kind 18).
#pragma once

namespace hostemu {

// Idempotent per thread; false when the hook cannot be installed.
bool CaptureMessageBoxesOnThisThread();
void StopCapturingMessageBoxesOnThisThread();

}  // namespace hostemu
