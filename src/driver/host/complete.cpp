#include "host/complete.h"

#include "host/status.h"
#include "host/region.h"
#include "host/service.h"

namespace kaltry {

// The host's translation of driver statuses into its own error codes, in
// the host's order; a status without a row gets kHostErrorUnmapped.
const ErrorMapEntry errorMap[] = {
    {kStatusRxOverflow, KALTRY_HOST_ERROR_2008},        {ControllerErrorStatus(2), KALTRY_HOST_ERROR_2008},
    {kStatusBadResponse, KALTRY_HOST_ERROR_2006},       {kStatusShortWrite, KALTRY_HOST_ERROR_4015},
    {ControllerErrorStatus(3), KALTRY_HOST_ERROR_2008}, {ControllerErrorStatus(4), KALTRY_HOST_ERROR_2001},
    {ControllerErrorStatus(5), KALTRY_HOST_ERROR_2004}, {ControllerErrorStatus(6), KALTRY_HOST_ERROR_2004},
    {kStatusMappedOnly321, KALTRY_HOST_ERROR_2004},     {kStatusMappedOnly324, KALTRY_HOST_ERROR_4015},
    {kStatusReadError, KALTRY_HOST_ERROR_2007},         {-1, KALTRY_HOST_ERROR_NONE},
};

namespace {

// Everything of the completion but the call: translated status, converted
// stamp, busy cleared. Returns the routine to call.
CompletionRoutine Finish(RequestBlock* request) {
    request->hostError = 0;
    request->errorDetail = 0;
    if (request->status != kStatusOk) {
        for (const ErrorMapEntry* row = errorMap; row->status != -1; ++row) {
            if (row->status == request->status) {
                request->hostError = row->hostError;
                break;
            }
        }
        if (request->hostError == 0) {
            request->hostError = kHostErrorUnmapped;
            ReportRequestError(request);
        }
    }
    return HandBack(request);
}

}  // namespace

int32_t CompleteFailedRequest(RequestBlock* request) {
    CompletionRoutine onComplete = Finish(request);
    return onComplete != nullptr ? onComplete(request) : 0;
}

int32_t CompleteAsBadPort(RequestBlock* request) {
    request->status = kStatusBadPort;
    // A trace hook carries the trace routine in onComplete, not a routine
    // that takes a request: it is completed without the call.
    if (request->kind == kKindTraceHook) {
        Finish(request);
        return 0;
    }
    return CompleteRequest(request);
}

int32_t RefuseHostInput(RequestBlock* request) {
    request->status = kStatusUnsupported;
    return CompleteRequest(request);
}

}  // namespace kaltry
