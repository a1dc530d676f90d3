// Whether a command's line still works: a device that hung up (unplugged,
// the other end closed) or failed, or a frame that could not be written in
// full (a short write), ends what the command waits for at once, instead
// of after the driver's time-outs and retries. read and scan wait through
// WaitOnLine; what they do once the line died is theirs (read stops, scan
// opens the line again).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tool/host_session.h"

namespace kaltry::tool {

// The system's own account of the device: true once its line layer saw it
// hang up or fail while open (posix/, win32/).
bool LineDeviceFailed(const std::string& device);

// A request that completed with a short write: the line takes no frames.
bool EndedWithShortWrite(const Session& session, const std::vector<Operation*>& operations);

enum class LineWait { kDone, kLineDied, kTimedOut, kInterrupted };

// Waits (up to timeoutMs) until every operation has completed, the line
// dies, or the session is interrupted; the line is looked at every
// kLineCheckMs, and eachLook (when given) is called after every look while
// operations remain (a progress line draws itself from it).
constexpr int kLineCheckMs = 25;
LineWait WaitOnLine(Session& session, const std::string& device, const std::vector<Operation*>& operations,
                    int timeoutMs, const std::function<void()>& eachLook = {});

// What the user is told after the line died, for "kaltry: <what> at <where>
// stopped: ..." (names the cause and what to do).
std::string LineDiedAdvice();

}  // namespace kaltry::tool
