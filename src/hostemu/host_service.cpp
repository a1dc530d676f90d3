// HostService: argument decoding, the call log and the backend switch.
#include "hostemu/host_service.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "hostemu/host_faults.h"
#include "hostemu/host_watch.h"
#include "hostemu/virtual_clock.h"

namespace hostemu {
namespace {

// Null stands for the virtual clock, so nothing has to be registered before the first call. It is
// read and replaced without logMutex, hence atomic.
std::atomic<const ServiceBackend*> selected{nullptr};
std::mutex logMutex;
ServiceCall serviceLog[kServiceLogLimit];
// Counts calls made, not calls kept: it runs on past kServiceLogLimit and must be capped before it
// bounds a walk over serviceLog.
int serviceCount = 0;

const ServiceBackend& Backend() {
    const ServiceBackend* backend = selected.load();
    return backend != nullptr ? *backend : VirtualClockBackend();
}

void Log(const ServiceCall& call) {
    std::lock_guard<std::mutex> hold(logMutex);
    if (serviceCount < kServiceLogLimit) serviceLog[serviceCount] = call;
    // Stops at INT32_MAX: a count that wrapped to a negative number would pass the test above and
    // index before the array.
    if (serviceCount < INT32_MAX) ++serviceCount;
}

// Keeps only the low 32 bits where pointers are wider, so the value serves the log and cannot be
// turned back into a routine there.
int32_t AddressValue(PortRoutine routine) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(routine));
}

}  // namespace

void SelectServiceBackend(const ServiceBackend* backend) { selected.store(backend); }

const ServiceBackend* SelectedServiceBackend() { return &Backend(); }

int ServiceCallCount() {
    std::lock_guard<std::mutex> hold(logMutex);
    return serviceCount;
}

bool ServiceCallAt(int index, ServiceCall* call) {
    std::lock_guard<std::mutex> hold(logMutex);
    // The last bound matters once more calls were made than kept: of 20000 calls, index 17000 was
    // counted but not stored.
    if (index < 0 || index >= serviceCount || index >= kServiceLogLimit) return false;
    *call = serviceLog[index];
    return true;
}

int CountServiceCalls(int32_t code, int32_t first, int32_t second) {
    std::lock_guard<std::mutex> hold(logMutex);
    int matches = 0;
    int kept = serviceCount < kServiceLogLimit ? serviceCount : kServiceLogLimit;
    for (int i = 0; i < kept; ++i) {
        const ServiceCall& call = serviceLog[i];
        if (call.code != code) continue;
        // A call with too few arguments does not match a given value, not even the 0 its unused
        // slot holds. INT32_MIN is the wildcard, so that value itself cannot be searched for.
        if (first != kAnyArgument && (call.argumentCount < 1 || call.arguments[0] != first)) continue;
        if (second != kAnyArgument && (call.argumentCount < 2 || call.arguments[1] != second)) continue;
        ++matches;
    }
    return matches;
}

void ClearServiceCalls() {
    std::lock_guard<std::mutex> hold(logMutex);
    // The old entries stay in the array, but readers stop at the count, so they are out of reach
    // until overwritten.
    serviceCount = 0;
}

const char* ServiceCodeName(int32_t code) {
    switch (code) {
        case kCreateTimer: return "CreateTimer";
        case kStartTimer: return "StartTimer";
        case kStopTimer: return "StopTimer";
        case kDeleteTimer: return "DeleteTimer";
        case kTimeStamp: return "TimeStamp";
        case kElapsedSince: return "ElapsedSince";
        default: return "UnknownService";
    }
}

std::string FormatServiceCall(const ServiceCall& call) {
    char text[96];
    int length = 0;
    if (call.code == kCreateTimer) {
        // The address passes through uint32_t so that one with the top bit set prints as eight hex
        // digits, without sign extension in a 64-bit unsigned long.
        length = std::snprintf(text, sizeof text, "CreateTimer(%d,0x%lx)=%d", static_cast<int>(call.arguments[0]),
                               static_cast<unsigned long>(static_cast<uint32_t>(call.arguments[1])),
                               static_cast<int>(call.result));
    } else if (call.code >= kCreateTimer && call.code <= kElapsedSince) {
        length = std::snprintf(text, sizeof text, "%s(", ServiceCodeName(call.code));
        for (int i = 0; i < call.argumentCount; ++i) {
            // Each piece is appended at length, the characters written so far. With at most two
            // 32-bit arguments the text stays well under 96 characters, so the remaining size
            // cannot wrap.
            length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), i > 0 ? ",%ld" : "%ld",
                                    static_cast<long>(call.arguments[i]));
        }
        length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ")");
        if (call.code == kTimeStamp || call.code == kElapsedSince) {
            std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "=%lu",
                          static_cast<unsigned long>(static_cast<uint32_t>(call.result)));
        }
    } else {
        std::snprintf(text, sizeof text, "UnknownService[%ld]", static_cast<long>(call.code));
    }
    return text;
}

void ResetHostService() {
    SelectServiceBackend(nullptr);
    ClearServiceCalls();
}

}  // namespace hostemu

// A variadic call carries no types, so the code alone decides what is read, and each va_arg type
// must match what the caller passed. Every path logs the call exactly once.
extern "C" int32_t KALTRY_CALL HostService(int32_t code, ...) {
    using namespace hostemu;
    // Taken once, so that a call finishes on the backend it began with even if another is selected
    // meanwhile.
    const ServiceBackend& backend = Backend();
    ServiceCall call = {code, {0, 0}, 0, 0};
    va_list arguments;
    va_start(arguments, code);
    switch (code) {
        case kCreateTimer: {
            // An int16_t passed through the ellipsis arrives promoted to int, so it is read at
            // that width and then narrowed.
            int16_t port = static_cast<int16_t>(va_arg(arguments, int32_t));
            PortRoutine routine = va_arg(arguments, PortRoutine);
            call.arguments[0] = port;
            call.arguments[1] = AddressValue(routine);
            call.argumentCount = 2;
            // The fault is asked first, and a failing call never reaches the backend. Logging
            // waits until afterwards because the entry holds the new timer's id.
            call.result = HostCallFails(HostOperation::kCreateTimer) ? -1 : backend.createTimer(port, routine);
            break;
        }
        case kStartTimer: {
            call.arguments[0] = va_arg(arguments, int32_t);
            call.arguments[1] = va_arg(arguments, int32_t);
            call.argumentCount = 2;
            va_end(arguments);
            if (HostCallFails(HostOperation::kStartTimer)) {
                call.result = -1;
                Log(call);
                return -1;
            }
            // Logged before the backend acts, so the start is already in the log if the timer's
            // routine runs at once and makes calls of its own.
            Log(call);
            backend.startTimer(static_cast<TimerId>(call.arguments[0]), call.arguments[1]);
            return 0;
        }
        case kStopTimer:
        case kDeleteTimer: {
            call.arguments[0] = va_arg(arguments, int32_t);
            call.argumentCount = 1;
            Log(call);
            va_end(arguments);
            TimerId timer = static_cast<TimerId>(call.arguments[0]);
            if (code == kStopTimer) {
                backend.stopTimer(timer);
            } else {
                // The order matters: the watcher runs before the backend has deleted the timer,
                // then the delay passes, then the timer goes. The channel fields do not apply
                // here, hence -1 and null.
                NoteWatchedCall(WatchedHostCall{WatchedCall::kDeleteTimer, timer, -1, nullptr, -1});
                DelayDeleteTimer();
                backend.deleteTimer(timer);
            }
            return 0;
        }
        case kTimeStamp:
            call.result = static_cast<int32_t>(backend.timeStamp());
            break;
        case kElapsedSince: {
            call.arguments[0] = va_arg(arguments, int32_t);
            call.arguments[1] = static_cast<int32_t>(va_arg(arguments, uint32_t));
            call.argumentCount = 2;
            call.result = static_cast<int32_t>(backend.elapsedSince(static_cast<uint32_t>(call.arguments[1])));
            break;
        }
        default:
            // The argument types of an unknown code cannot be told, so none are read; the entry
            // keeps just the code and the -1.
            call.result = -1;
            break;
    }
    va_end(arguments);
    Log(call);
    return call.result;
}
