/*
 * Overwrites a probe's address, data type, width and count in place, so it must run before
 * FieldsOfRequest copies them.
 */
#include "link/build_frame.h"
#include "config/params.h"
#include "host/status.h"

namespace kaltry {

void PrepareProbe(RequestBlock* request) {
    DriverParameters now = CurrentParameters();
    request->regType = now.initType;
    request->dataType = kDataWords;
    request->width = 16;
    request->count = 1;
    request->address = now.initUnitAddress;
}

}  // namespace kaltry
