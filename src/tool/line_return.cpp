#include "tool/line_return.h"

#include <cstdio>

#include "hostemu/realtime_clock.h"
#include "tool/line_finder.h"
#include "tool/report.h"
#include "tool/status_names.h"

namespace kaltry::tool {
namespace {

// A slice of a wait, so that Ctrl-C is seen at once.
constexpr int kSliceMs = 100;
constexpr int kLeastBetweenTriesMs = 500;

// The name to open now: the --usb adapter's wherever it is, else the line's.
bool CurrentName(Connection& connection, std::string* name) {
    const std::string& serial = connection.options.usb;
    if (serial.empty()) {
        *name = connection.options.port;
        return LineNamePresent(*name);
    }
    std::string error;
    return FindUsbAdapter(serial, name, &error);
}

}  // namespace

bool AwaitLineReturn(Connection& connection) {
    Session& session = connection.session;
    const uint32_t lostMs = hostemu::RealTimeNow();
    const std::string lostAt = IsoTimestamp();
    CloseLine(&connection);
    LineWatch watch;
    std::string how;
    std::string error;
    if (!watch.Start(connection.options.port, &how, &error)) how = "a try every 8 s (" + error + ")";
    std::fprintf(stderr, "kaltry: the line %s is lost (%s); waiting for it to come back, watching %s (Ctrl-C stops)\n",
                 connection.device.c_str(), lostAt.c_str(), how.c_str());
    int sinceTry = kFallbackTryMs;  // a first try at once: the line may just have hiccuped
    bool changed = true;
    for (;;) {
        if (session.Interrupted()) return false;
        std::string name;
        // An event is worth a try, but not more than two a second: a busy
        // folder (/tmp) changes often.
        bool due = (changed && sinceTry >= kLeastBetweenTriesMs) || sinceTry >= kFallbackTryMs;
        if (due) {
            sinceTry = 0;
            if (CurrentName(connection, &name)) {
                connection.options.port = name;
                if (Reconnect(&connection) == kExitOk) break;
                if (session.Interrupted()) return false;
            }
        }
        changed = watch.Wait(kSliceMs) || (changed && !due);  // an event waits for its try
        sinceTry += kSliceMs;
    }
    uint32_t outMs = hostemu::RealTimeNow() - lostMs;
    std::fprintf(stderr, "kaltry: the line %s is open again after %u.%01u s without it (lost at %s)\n",
                 connection.device.c_str(), outMs / 1000, (outMs % 1000) / 100, lostAt.c_str());
    return true;
}

}  // namespace kaltry::tool
