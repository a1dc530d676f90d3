// The options of field lines and adapters: --flow, --rs485, --usb, and the
// lists of discover (--bauds); the speeds a line may run at.
#pragma once

#include <string>

#include "tool/options.h"

namespace kaltry::tool {

bool IsFieldLineKey(const std::string& key);
// Converts one such option's text into the options; false with *error
// naming the option as the user wrote it (`name`).
bool ApplyFieldLineOption(const std::string& key, const std::string& text, const std::string& name, ToolOptions* result,
                          std::string* error);

// "300 600 1200 ... 921600"
std::string StandardBaudList();
bool IsLineSpeed(uint32_t baud);

}  // namespace kaltry::tool
