#include "tool/line_finder.h"

#include <windows.h>

#include <string>

namespace kaltry::tool {

// The COM ports that have a device behind them (QueryDosDevice).
bool ListPorts(std::vector<PortEntry>* ports, std::string* error) {
    error->clear();
    ports->clear();
    for (int number = 1; number <= 256; ++number) {
        std::string name = "COM" + std::to_string(number);
        char target[512];
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) continue;
        PortEntry entry;
        entry.device = name;
        entry.driver = target;
        ports->push_back(entry);
    }
    return true;
}

bool FindUsbAdapter(const std::string& serial, std::string* device, std::string* error) {
    (void)serial;
    device->clear();
    *error = "--usb is not available on Windows: give the COM port with --port (kaltry ports lists them)";
    return false;
}

bool LineNamePresent(const std::string& device) {
    char target[512];
    return QueryDosDeviceA(device.c_str(), target, sizeof target) != 0;
}

// Windows: no device events here; a wait is a pause before the next try.
struct LineWatch::State {};

LineWatch::LineWatch() : state_(new State) {}
LineWatch::~LineWatch() = default;

bool LineWatch::Start(const std::string& device, std::string* how, std::string* error) {
    (void)device;
    (void)error;
    *how = "a try every second";
    return true;
}

bool LineWatch::Wait(int timeoutMs) {
    Sleep(static_cast<DWORD>(timeoutMs < 1000 ? timeoutMs : 1000));
    return true;
}

}  // namespace kaltry::tool
