// Readable names of the driver's status codes and the tool's exit codes.
#pragma once

#include <cstdint>
#include <string>

namespace kaltry::tool {

// Exit codes of the kaltry command.
enum ExitCode : int {
    kExitOk = 0,
    kExitDriverError = 1,  // a request ended with a nonzero status, or a value read back differs
    kExitUsage = 2,        // bad command line
    kExitSystem = 3,       // the library, a device or the system failed
};

// What a request was, for naming its status: a write answered "ER07"
// completes with 256 + 7 = 263, the status of a read answered "ER".
enum class RequestKind : uint8_t { kRead, kWrite };

// "no-response", "bad-response", "controller-error" ...: a short name for
// the status, stable for scripts; "status-N" for a number without one.
const char* StatusName(int32_t status);
// The name and what it means: "no-response (the controller did not answer,
// retries used up)".
std::string DescribeStatus(int32_t status);
// The same for a status of that kind of request.
const char* StatusName(int32_t status, RequestKind kind);
std::string DescribeStatus(int32_t status, RequestKind kind);
// What a failure message says: "status 263, controller-error (the
// controller answered ER with code 0x07)".
std::string FailureText(int32_t status, RequestKind kind);
// The status of a port open: the driver's own (16, 17, 34), or the
// channel's failure passed through, which for a tty is an errno value
// ("No such file or directory").
std::string DescribeOpenStatus(int32_t status);
// A failed open whose status came from the line (the device), not from the
// driver's own bookkeeping.
bool IsDeviceOpenStatus(int32_t status);

}  // namespace kaltry::tool
