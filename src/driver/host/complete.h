// The two steps that bracket a request's time with the driver: taking it on
// as it enters, and the one completion step for every finished request,
// with the translation of driver status codes into host error codes. Every
// layer above ends its requests here.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/service.h"
#include "host/status.h"

namespace kaltry {

// What every request goes through as it enters: status, hostError and
// errorDetail cleared (unless keepStatus: a write, when the information
// block says so), busy set.
inline void TakeOnEntry(RequestBlock* request, bool keepStatus) {
    if (!keepStatus) {
        request->status = kStatusOk;
        request->hostError = 0;
        request->errorDetail = 0;
    }
    request->busy = 1;
}

// Rows in table order, ended by a row whose status is -1.
extern const ErrorMapEntry errorMap[];

// The end of every completion: converts stamp and clears busy, last of
// all, once nothing more is read from or written to the request, because
// from then on the host may reuse it on another thread. Returns the routine
// to call.
inline CompletionRoutine HandBack(RequestBlock* request) {
    request->stamp = ElapsedSince(request->stamp);
    CompletionRoutine onComplete = request->onComplete;
    request->busy = 0;
    return onComplete;
}

// CompleteRequest of a request whose status is not 0.
int32_t CompleteFailedRequest(RequestBlock* request);

// Translates status, converts stamp, clears busy and calls onComplete.
// Returns onComplete's result, or 0 when there is none. The caller has stored
// the final status; afterwards the request belongs to the host again. Most
// requests succeed: that way, with no host error to find, is taken inline.
inline int32_t CompleteRequest(RequestBlock* request) {
    if (request->status != kStatusOk) return CompleteFailedRequest(request);
    request->hostError = 0;
    request->errorDetail = 0;
    CompletionRoutine onComplete = HandBack(request);
    return onComplete != nullptr ? onComplete(request) : 0;
}

// A port-bound request for a port that is not open (any more): status 18,
// completed. A trace hook (kind 15), whose onComplete field holds the trace
// routine, is completed without calling it; the result is then 0.
int32_t CompleteAsBadPort(RequestBlock* request);

// A request whose data block (or the station text of a unit probe) cannot
// be used: status 15, completed, and nothing behind a null address touched.
int32_t RefuseHostInput(RequestBlock* request);

}  // namespace kaltry
