/*
 * Finishes a request in a fixed order: error fields, elapsed time, busy flag, then the host's
 * routine. The stamp goes in as a start time and comes out as a duration, so a request must pass
 * through once per run.
 */
#include "entry/complete.h"

#include "host/status.h"
#include "host/region.h"
#include "host/service.h"

namespace kaltry {

const ErrorMapEntry errorMap[] = {
    {kStatusRxOverflow, 0x2008}, {258, 0x2008}, {kStatusBadResponse, 0x2006}, {kStatusShortWrite, 0x4015},
    {259, 0x2008},               {260, 0x2001}, {261, 0x2004},                {262, 0x2004},
    {321, 0x2004},               {324, 0x4015}, {kStatusReadError, 0x2007},   {-1, 0},
};

int32_t CompleteRequest(RequestBlock* request) {
    request->hostError = 0;
    request->errorDetail = 0;
    if (request->status != kStatusOk) {
        for (const ErrorMapEntry* row = errorMap; row->status != -1; ++row) {
            if (row->status == request->status) {
                request->hostError = row->hostError;
                break;
            }
        }
        // Still 0 means that no row matched; 261, for example, would have given 0x2004.
        if (request->hostError == 0) {
            request->hostError = kHostErrorUnmapped;
            ReportRequestError(request);
        }
    }
    request->stamp = ElapsedSince(request->stamp);
    request->busy = 0;
    CompletionRoutine onComplete = request->onComplete;
    // Nothing touches the request after this call, as the routine may already reuse it.
    return onComplete != nullptr ? onComplete(request) : 0;
}

}  // namespace kaltry
