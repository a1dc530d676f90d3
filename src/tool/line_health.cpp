#include "tool/line_health.h"

#include "hostemu/realtime_clock.h"
#include "kaltry/kaltry.h"

namespace kaltry::tool {

bool EndedWithShortWrite(const Session& session, const std::vector<Operation*>& operations) {
    for (const Operation* operation : operations) {
        if (session.Done(operation) && operation->final.status == KALTRY_STATUS_SHORT_WRITE) return true;
    }
    return false;
}

LineWait WaitOnLine(Session& session, const std::string& device, const std::vector<Operation*>& operations,
                    int timeoutMs, const std::function<void()>& eachLook) {
    const uint32_t started = hostemu::RealTimeNow();
    for (;;) {
        uint32_t spent = hostemu::RealTimeNow() - started;
        int slice = timeoutMs - static_cast<int>(spent);
        if (slice > kLineCheckMs) slice = kLineCheckMs;
        if (slice < 0) slice = 0;
        if (session.WaitAll(operations, slice)) return LineWait::kDone;
        if (session.Interrupted()) return LineWait::kInterrupted;
        if (LineDeviceFailed(device) || EndedWithShortWrite(session, operations)) return LineWait::kLineDied;
        if (static_cast<int>(hostemu::RealTimeNow() - started) >= timeoutMs) return LineWait::kTimedOut;
        if (eachLook) eachLook();
    }
}

std::string LineDiedAdvice() {
    return "the line is lost (the device hung up, or a frame could not be written in full); "
           "check the cable, the adapter and the controller's power, then run the command again";
}

}  // namespace kaltry::tool
