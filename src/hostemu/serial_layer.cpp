/*
 * Stands in for the serial-driver layer with one process-wide record behind a mutex. The two C
 * entry points write their calls into it, the setter chooses what an open answers, and readers get
 * a copy that later calls do not change.
 */
#include "hostemu/serial_layer.h"

#include <mutex>

#include "host/region.h"
#include "hostemu/host_faults.h"

namespace hostemu {
namespace {

std::mutex layerMutex;
// ResetSerialLayer repeats these values, so the two must change together.
SerialLayerState layer = {1, 0, {0, 0, 0, 0, 0}, 0};

}  // namespace

void SetSerialDriversOpenResult(int32_t result) {
    std::lock_guard<std::mutex> hold(layerMutex);
    layer.openResult = result;
}

SerialLayerState SerialLayer() {
    std::lock_guard<std::mutex> hold(layerMutex);
    return layer;
}

void ResetSerialLayer() {
    std::lock_guard<std::mutex> hold(layerMutex);
    layer = SerialLayerState{1, 0, {0, 0, 0, 0, 0}, 0};
}

}  // namespace hostemu

extern "C" {

int32_t KALTRY_CALL SerialDriversOpen(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    std::lock_guard<std::mutex> hold(hostemu::layerMutex);
    hostemu::SerialLayerState& layer = hostemu::layer;
    ++layer.openCalls;
    int32_t arguments[5] = {a, b, c, d, e};
    for (int i = 0; i < 5; ++i) layer.lastOpenArguments[i] = arguments[i];
    // Checked after the call is recorded, so a forced failure still shows in the count and
    // arguments.
    if (hostemu::HostCallFails(hostemu::HostOperation::kSerialDriversOpen)) return 0;
    return layer.openResult;
}

int16_t KALTRY_CALL SerialDriversClose(void) {
    std::lock_guard<std::mutex> hold(hostemu::layerMutex);
    ++hostemu::layer.closeCalls;
    return 1;
}

}  // extern "C"
