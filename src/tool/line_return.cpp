#include "tool/line_return.h"

#include <cstdio>

#include "hostemu/realtime_clock.h"
#include "tool/report.h"
#include "tool/status_names.h"

namespace kaltry::tool {
namespace {

// A slice of a wait, so that Ctrl-C is seen at once.
constexpr int kSliceMs = 100;
constexpr uint32_t kLeastBetweenTriesMs = 500;

}  // namespace

bool LineNameNow(const std::string& port, const std::string& usb, std::string* name) {
    if (usb.empty()) {
        *name = port;
        return LineNamePresent(*name);
    }
    std::string error;
    return FindUsbAdapter(usb, name, &error);
}

void StartReturnWatch(ReturnWatch& watch, const std::string& port) {
    std::string error;
    watch.tried = false;
    watch.changed = false;
    if (!watch.watch.Start(port, &watch.how, &error)) watch.how = "a try every 8 s (" + error + ")";
}

bool ReturnTryDue(ReturnWatch& watch, int waitMs) {
    const uint32_t now = hostemu::RealTimeNow();
    const uint32_t since = now - watch.lastTryMs;
    if (!watch.tried || (watch.changed && since >= kLeastBetweenTriesMs) || since >= kFallbackTryMs) {
        watch.tried = true;
        watch.changed = false;
        watch.lastTryMs = now;
        return true;
    }
    if (watch.watch.Wait(waitMs)) watch.changed = true;
    return false;
}

bool AwaitLineReturn(Connection& connection) {
    Session& session = connection.session;
    const uint32_t lostMs = hostemu::RealTimeNow();
    const std::string lostAt = IsoTimestamp();
    CloseLine(&connection);
    ReturnWatch watch;
    StartReturnWatch(watch, connection.options.port);
    std::fprintf(stderr, "kaltry: the line %s is lost (%s); waiting for it to come back, watching %s (Ctrl-C stops)\n",
                 connection.device.c_str(), lostAt.c_str(), watch.how.c_str());
    for (;;) {
        if (session.Interrupted()) return false;
        std::string name;
        if (ReturnTryDue(watch, kSliceMs) && LineNameNow(connection.options.port, connection.options.usb, &name)) {
            connection.options.port = name;
            if (Reconnect(&connection) == kExitOk) break;
            if (session.Interrupted()) return false;
        }
    }
    uint32_t outMs = hostemu::RealTimeNow() - lostMs;
    std::fprintf(stderr, "kaltry: the line %s is open again after %u.%01u s without it (lost at %s)\n",
                 connection.device.c_str(), outMs / 1000, (outMs % 1000) / 100, lostAt.c_str());
    return true;
}

}  // namespace kaltry::tool
