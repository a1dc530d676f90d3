// COM ports: QvRegion.dll registers their channel kind when it is loaded,
// and writes the failures of a port on standard error itself.
#include "tool/line_kind.h"

namespace kaltry::tool {

bool RegisterLineChannelKind(std::string*) { return true; }

void SetLineMessageSink(LineMessageSink, void*) {}

void ResetLineMessages() {}

const char* ExampleLineName() { return "COM3"; }

const char* LineKindName() { return "COM port"; }

const char* LineAccessAdvice() { return " (the Device Manager lists the COM ports)"; }

}  // namespace kaltry::tool
