// The channel kind of this system's serial lines, made available to the
// channel layer before a port is opened: ttys and pseudo-terminals on POSIX,
// COM ports on Windows.
#pragma once

#include <string>

namespace kaltry::tool {

// False with a message when the kind cannot be registered.
bool RegisterLineChannelKind(std::string* error);

// Where the line layer's own messages (a device that failed, hung up...)
// go: to `sink` while one is set, to standard error after ResetLineMessages.
typedef void (*LineMessageSink)(const char* text, void* context);
void SetLineMessageSink(LineMessageSink sink, void* context);
void ResetLineMessages();

// An example of a line's name on this system, for messages and help.
const char* ExampleLineName();
// What a line is on this system, for help ("serial device or
// pseudo-terminal" on POSIX).
const char* LineKindName();
// What to add to "check ... that you may use it" when a line cannot be opened.
const char* LineAccessAdvice();

}  // namespace kaltry::tool
