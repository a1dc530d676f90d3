/*
 * Keeps one fault plan and two counters per host operation, in a static table under one mutex. An
 * operation asks HostCallFails at each call, which counts the call and compares the count with the
 * plan set by FailNthCall. Counting goes on with no fault armed, so a plain run also tells how
 * many calls there are to fail.
 */
#include "hostemu/host_faults.h"

#include <mutex>

namespace hostemu {
namespace {

struct OperationFault {
    bool armed;
    bool persistent;
    int nth;
    int calls;
    int failures;
};

std::mutex faultMutex;
OperationFault faults[kHostOperationCount];

OperationFault& Of(HostOperation operation) { return faults[static_cast<int>(operation)]; }

}  // namespace

void FailNthCall(HostOperation operation, int nth, bool persistent) {
    std::lock_guard<std::mutex> hold(faultMutex);
    // An nth of 0 or less leaves the operation unarmed but still restarts both counters.
    Of(operation) = OperationFault{nth > 0, persistent, nth, 0, 0};
}

void ClearHostFaults() {
    std::lock_guard<std::mutex> hold(faultMutex);
    for (OperationFault& fault : faults) fault = OperationFault{};
}

bool HostCallFails(HostOperation operation) {
    std::lock_guard<std::mutex> hold(faultMutex);
    OperationFault& fault = Of(operation);
    if (fault.calls < INT32_MAX) ++fault.calls;
    if (!fault.armed || fault.calls < fault.nth) return false;
    // A one-time fault is spent after its first failure: with nth 3, calls 1 and 2 pass, call 3
    // fails and call 4 passes. A persistent one fails from call 3 on.
    if (!fault.persistent && fault.failures > 0) return false;
    ++fault.failures;
    return true;
}

int HostCallCount(HostOperation operation) {
    std::lock_guard<std::mutex> hold(faultMutex);
    return Of(operation).calls;
}

int HostFailureCount(HostOperation operation) {
    std::lock_guard<std::mutex> hold(faultMutex);
    return Of(operation).failures;
}

const char* HostOperationName(HostOperation operation) {
    switch (operation) {
        case HostOperation::kChannelOpen: return "ChannelOpen";
        case HostOperation::kChannelSetReceiver: return "ChannelSetReceiver";
        case HostOperation::kChannelWriteShort: return "ChannelWriteShort";
        case HostOperation::kChannelWriteZero: return "ChannelWriteZero";
        case HostOperation::kChannelReadError: return "ChannelReadError";
        case HostOperation::kChannelReadOverrun: return "ChannelReadMoreThanAsked";
        case HostOperation::kChannelCheck: return "ChannelCheck";
        case HostOperation::kCreateTimer: return "CreateTimer";
        case HostOperation::kQueueRemoveNotFound: return "QueueRemoveNotFound";
        case HostOperation::kSerialDriversOpen: return "SerialDriversOpen";
        case HostOperation::kParameterGetInt: return "ParameterGetInt";
        case HostOperation::kStartTimer: return "StartTimer";
    }
    return "UnknownOperation";
}

}  // namespace hostemu
