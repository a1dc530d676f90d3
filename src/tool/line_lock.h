// The line held for this command alone: an advisory lock that another
// kaltry (or any program that locks the device) sees, and, once the driver
// has opened the device, the terminal's exclusive mode, which makes further
// opens of it fail with "busy" (except for the superuser).
#pragma once

#include <memory>
#include <string>

namespace kaltry::tool {

class LineLock {
public:
    LineLock();
    ~LineLock();
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;

    enum class Outcome { kTaken, kBusy, kFailed };
    // Locks the device. kBusy: another program holds it; kFailed: it could
    // not be opened (the driver's own open then says why). *error tells.
    Outcome Take(const std::string& device, std::string* error);
    // Makes the device exclusive; call after the driver has opened it.
    void MakeExclusive();
    // Ends the exclusive mode and the lock.
    void Release();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kaltry::tool
