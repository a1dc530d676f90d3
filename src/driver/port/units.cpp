// Placeholder handlers until the unit table lands.
#include "port/units.h"

#include "entry/complete.h"
#include "entry/status.h"

namespace kaltry {

int32_t RegisterUnit(PortRecord*, RequestBlock* request) {
    request->status = kStatusUnsupported;
    return CompleteRequest(request);
}
int32_t RemoveUnit(PortRecord*, RequestBlock* request) {
    request->status = kStatusUnsupported;
    return CompleteRequest(request);
}
void AdmitRequest(PortRecord*, RequestBlock* request) {
    request->status = kStatusUnsupported;
    CompleteRequest(request);
}
void SettleUnitStatus(PortRecord* port, RequestBlock* request) { request->status = port->status; }

}  // namespace kaltry
