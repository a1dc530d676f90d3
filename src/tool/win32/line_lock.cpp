// Windows opens a COM port for one program at a time: a port that another
// program holds cannot be opened (ERROR_ACCESS_DENIED). Take tries the open
// once to tell that case apart; the driver's own open then holds the port
// exclusively for as long as it is open, so there is nothing more to do.
#include "tool/line_lock.h"

#include <windows.h>

#include <cctype>

namespace kaltry::tool {
namespace {

// "COM12" is opened as "\\.\COM12", the form every port number takes.
std::string DevicePath(const std::string& name) {
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') && std::isdigit(static_cast<unsigned char>(name[3]))) {
        return "\\\\.\\" + name;
    }
    return name;
}

}  // namespace

struct LineLock::State {};

LineLock::LineLock() : state_(new State()) {}

LineLock::~LineLock() { Release(); }

LineLock::Outcome LineLock::Take(const std::string& device, std::string* error) {
    HANDLE port =
        CreateFileA(DevicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        return Outcome::kTaken;
    }
    DWORD cause = GetLastError();
    if (cause == ERROR_ACCESS_DENIED || cause == ERROR_SHARING_VIOLATION) {
        *error = device + " is busy: another program has it open; close that program first";
        return Outcome::kBusy;
    }
    *error = device + (cause == ERROR_FILE_NOT_FOUND || cause == ERROR_PATH_NOT_FOUND
                           ? ": no such COM port (the ports are listed in the Device Manager)"
                           : ": cannot open it (Windows error " + std::to_string(cause) + ")");
    return Outcome::kFailed;
}

void LineLock::MakeExclusive() {}

void LineLock::Release() {}

}  // namespace kaltry::tool
