#include "gateway/exception_map.h"

#include "gateway/request.h"
#include "kaltry/kaltry.h"

namespace kaltry::gateway {
namespace {

constexpr int32_t kStatusShortWrite = KALTRY_STATUS_SHORT_WRITE;
constexpr int32_t kStatusNoResponse = KALTRY_STATUS_NO_RESPONSE;
constexpr int32_t kStatusUnitNotResponding = KALTRY_STATUS_UNIT_FAILING;
constexpr int32_t kStatusReadErrorAnswer = KALTRY_STATUS_READ_ERROR;
// A write answered "ER": 256 plus the controller's code.
constexpr int32_t kStatusControllerErrorFirst = KALTRY_STATUS_CONTROLLER_ERROR + 1;
constexpr int32_t kStatusControllerErrorLast = KALTRY_STATUS_CONTROLLER_ERROR + 255;

}  // namespace

uint8_t ExceptionForErCode(int code) {
    switch (code) {
        case 0x02: return kIllegalFunction;     // the controller does not know the command
        case 0x03: return kIllegalDataValue;    // malformed: a count or field it refuses
        case 0x04: return kIllegalDataAddress;  // no such register
        case 0x05: return kIllegalDataValue;    // bad write data
        default: return kServerDeviceFailure;   // 01 (it saw a bad checksum) and any other
    }
}

bool IsNoResponse(int32_t status) { return status == kStatusNoResponse || status == kStatusUnitNotResponding; }

bool IsLineLost(int32_t status) { return status == kStatusShortWrite; }

uint8_t ExceptionForStatus(int32_t status, int erCode) {
    if (IsNoResponse(status)) return kGatewayTargetFailed;
    if (IsLineLost(status)) return kGatewayPathUnavailable;
    if (status == kStatusReadErrorAnswer && erCode >= 0) return ExceptionForErCode(erCode);
    if (status >= kStatusControllerErrorFirst && status <= kStatusControllerErrorLast &&
        status != kStatusReadErrorAnswer) {
        return ExceptionForErCode(status - KALTRY_STATUS_CONTROLLER_ERROR);
    }
    return kServerDeviceFailure;  // 320 bad checksum, 325 overflow, 263 without ER, anything else
}

}  // namespace kaltry::gateway
