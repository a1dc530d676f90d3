// Finding serial lines: the devices of this system for `kaltry ports`, the
// adapter that --usb SERIAL names, and a watch for a lost line to come back
// (tool/line_return.h). The system's part is in posix/line_finder.cpp (udev,
// inotify) and win32/line_finder.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kaltry::tool {

struct PortEntry {
    std::string device;                // "/dev/ttyUSB0", "COM3"
    std::vector<std::string> names;    // its stable names: "/dev/serial/by-id/usb-FTDI_..."
    std::string usbId;                 // "0403:6001", or "" when it is no USB adapter
    std::string vendor;                // "FTDI"
    std::string product;               // "FT232R USB UART"
    std::string serial;                // "A10K3B9Z"
    std::string driver;                // "ftdi_sio"
    std::vector<std::string> holders;  // "1234 (minicom)": the processes that have it open
};

// False with *error when the system cannot be asked.
bool ListPorts(std::vector<PortEntry>* ports, std::string* error);

// The line of the USB adapter with that serial number: its stable name
// when it has one (it survives a new ttyUSB number), else its device.
bool FindUsbAdapter(const std::string& serial, std::string* device, std::string* error);

// True when something of that name is there to be opened.
bool LineNamePresent(const std::string& device);

// Events that may mean a lost line is back.
class LineWatch {
public:
    LineWatch();
    ~LineWatch();
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    // Starts watching for `device`; *how says what is watched.
    bool Start(const std::string& device, std::string* how, std::string* error);
    // Waits up to timeoutMs; true when an event came.
    bool Wait(int timeoutMs);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kaltry::tool
