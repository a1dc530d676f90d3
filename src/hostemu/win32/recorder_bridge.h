// The recorder's entry for code that includes <windows.h>: recorder.h
// declares the portable MessageBoxA, which clashes with the one of user32.
#pragma once

#include <cstdint>

namespace hostemu {

void RecordCapturedMessageBox(void* owner, const char* text, const char* caption, uint32_t type);

}  // namespace hostemu
