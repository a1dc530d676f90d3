#pragma once

namespace kaltry {

// A modal box with the caption "Error" and one OK button, owned by no
// window; returns when the user dismisses it.
void ShowErrorBox(const char* text);

}  // namespace kaltry
