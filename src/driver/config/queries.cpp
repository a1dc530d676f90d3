/*
 * Answers three host queries from the driver's own tables and parameters. Each writes its result
 * through request->data, which must already point to room for it, and ends in CompleteRequest,
 * whose result it returns. The status has to be set before that call, because completion
 * translates it into the host's error code.
 */
#include "config/queries.h"

#include <cstdio>

#include "config/info.h"
#include "config/params.h"
#include "host/complete.h"
#include "host/status.h"

namespace kaltry {
namespace {

// The range check comes before the indexing; the table's closing row has a null name and counts as
// invalid too.
const RegisterTypeRow* ValidRegisterType(int32_t regType) {
    if (regType < 0 || regType >= kRegisterTypeRows) return nullptr;
    const RegisterTypeRow* row = &driverInfo.registerTypes[regType];
    return row->name != nullptr ? row : nullptr;
}

}  // namespace

int32_t RegisterLimitsQuery(RequestBlock* request) {
    RegisterLimits* limits = static_cast<RegisterLimits*>(request->data);
    if (ValidRegisterType(request->regType) == nullptr) {
        request->status = kStatusBadRegType;
        limits->width = 1;
        limits->readLimit = 1;
        return CompleteRequest(request);
    }
    limits->width = request->width;
    switch (request->dataType) {
        case kDataBits:
            limits->readLimit = CurrentParameters().maxBits;
            limits->writeLimit = limits->readLimit;
            break;
        case kDataWords: {
            // A width of 0 names no element size: no word fits, so both
            // limits are 0 rather than a division by zero.
            int16_t maxBits = CurrentParameters().maxBits;
            // With maxBits 256 and width 16, the limit is 256 / 16 = 16 words.
            int16_t limit = request->width != 0 ? static_cast<int16_t>(maxBits / request->width) : 0;
            limits->readLimit = limit;
            limits->writeLimit = limit;
            break;
        }
        case kDataText:
            limits->readLimit = request->width;
            limits->writeLimit = 0;
            break;
        // Other data types leave both limits as they came in.
        default: break;
    }
    return CompleteRequest(request);
}

int32_t AddressTextQuery(RequestBlock* request) {
    const RegisterTypeRow* row = ValidRegisterType(request->regType);
    if (row == nullptr) {
        request->status = kStatusBadRegType;
        return CompleteRequest(request);
    }
    int16_t value = static_cast<int16_t>(request->address);
    // In the "I" row (addressWidth 16), address 35 with width 1 gives 35 / 16 = 2, so "I2"; with
    // width 16 it stays "I35".
    if (request->width != row->addressWidth) value = static_cast<int16_t>(value / row->addressWidth);
    // One letter, at most ten digits and the NUL.
    std::snprintf(static_cast<char*>(request->data), 12, "%s%u", row->name,
                  static_cast<unsigned>(static_cast<int32_t>(value)));
    return CompleteRequest(request);
}

// Hands out the address of the live block, not a copy, so InfoBlock() readers see what the host
// changes there.
int32_t DriverInformation(RequestBlock* request) {
    *static_cast<DriverInfoBlock**>(request->data) = &driverInfo.block;
    return CompleteRequest(request);
}

}  // namespace kaltry
