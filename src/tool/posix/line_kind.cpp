/*
 * Thin bindings of the line interface to the tty channel in hostemu: they register the channel
 * kind, route or reset its device messages, and supply the fixed texts that describe a serial line
 * to the user.
 */
#include "tool/line_kind.h"

#include "hostemu/posix/tty_channel.h"

namespace kaltry::tool {

bool RegisterLineChannelKind(std::string* error) {
    if (hostemu::RegisterTtyChannelKind()) return true;
    *error = "the channel layer has no room for the tty channel kind";
    return false;
}

void SetLineMessageSink(LineMessageSink sink, void* context) { hostemu::SetDeviceMessageSink(sink, context); }

void ResetLineMessages() { hostemu::SetDeviceMessageSink(&hostemu::StderrDeviceMessageSink, nullptr); }

const char* ExampleLineName() { return "/dev/ttyUSB0"; }

const char* LineKindName() { return "serial device or pseudo-terminal"; }

const char* LineAccessAdvice() { return " (group dialout)"; }

}  // namespace kaltry::tool
