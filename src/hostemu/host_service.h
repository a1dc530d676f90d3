// The HostService routine handed to the driver with request kind 0.
//
// HostService decodes the service code and its arguments, logs the call, and
// passes it to the selected backend: a record of routines for the timers and
// the time stamps. The virtual clock (virtual_clock.h) is the backend after
// a reset; a real-time backend registers the same way.
//
//   code 0 CreateTimer(portIndex, routine) -> TimerId, -1 on failure
//   code 1 StartTimer(timer, periodMs)     one-shot; see the backend for a running timer;
//                                          -1 when a kStartTimer fault fails it (hostemu/host_faults.h)
//   code 2 StopTimer(timer)
//   code 3 DeleteTimer(timer)              the routine never runs afterwards; watched and
//                                          perhaps slowed down by a test (hostemu/host_watch.h)
//   code 4 TimeStamp()                     -> milliseconds
//   code 5 ElapsedSince(0, stamp)          -> now - stamp in milliseconds
// Any other code is logged and answers -1.
#pragma once

#include <cstdint>
#include <string>

#include "host/records.h"

extern "C" int32_t KALTRY_CALL HostService(int32_t code, ...);

namespace hostemu {

struct ServiceBackend {
    const char* name;
    TimerId (*createTimer)(int16_t portIndex, PortRoutine routine);
    void (*startTimer)(TimerId timer, int32_t periodMs);
    void (*stopTimer)(TimerId timer);
    void (*deleteTimer)(TimerId timer);
    uint32_t (*timeStamp)();
    uint32_t (*elapsedSince)(uint32_t stamp);
};

// Null selects the virtual clock. The record must outlive its selection.
void SelectServiceBackend(const ServiceBackend* backend);
const ServiceBackend* SelectedServiceBackend();

enum ServiceCode : int32_t {
    kCreateTimer = KALTRY_SERVICE_CREATE_TIMER,
    kStartTimer = KALTRY_SERVICE_START_TIMER,
    kStopTimer = KALTRY_SERVICE_STOP_TIMER,
    kDeleteTimer = KALTRY_SERVICE_DELETE_TIMER,
    kTimeStamp = KALTRY_SERVICE_TIME_STAMP,
    kElapsedSince = KALTRY_SERVICE_ELAPSED_SINCE,
};

// One logged call. For CreateTimer, arguments are the port index and the
// routine's address; for ElapsedSince, 0 and the stamp.
struct ServiceCall {
    int32_t code;
    int32_t arguments[2];
    int argumentCount;
    int32_t result;  // 0 for the calls without a result
};

constexpr int kServiceLogLimit = 16384;
constexpr int32_t kAnyArgument = INT32_MIN;

// Calls made since the last clear; only the first kServiceLogLimit are kept.
int ServiceCallCount();
bool ServiceCallAt(int index, ServiceCall* call);
// Kept calls with that code whose arguments match (kAnyArgument matches all).
int CountServiceCalls(int32_t code, int32_t first = kAnyArgument, int32_t second = kAnyArgument);
void ClearServiceCalls();
// "StartTimer(3,100)", "CreateTimer(0,0x1234)=5", "TimeStamp()=250", ...
std::string FormatServiceCall(const ServiceCall& call);
const char* ServiceCodeName(int32_t code);

void ResetHostService();

}  // namespace hostemu
