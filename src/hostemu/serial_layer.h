// The host's serial-driver layer as the driver sees it: SerialDriversOpen
// answers with a configurable result (1, "attached", by default) and both
// calls are counted, with the arguments of the last open.
#pragma once

#include <cstdint>

namespace hostemu {

struct SerialLayerState {
    int32_t openResult;    // what SerialDriversOpen returns
    int openCalls;
    int32_t lastOpenArguments[5];
    int closeCalls;
};

void SetSerialDriversOpenResult(int32_t result);
SerialLayerState SerialLayer();
void ResetSerialLayer();

}  // namespace hostemu
