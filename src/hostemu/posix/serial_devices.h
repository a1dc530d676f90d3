// The serial devices of this machine as the system's device manager (udev)
// knows them: the device node, its stable names (/dev/serial/by-id/...,
// by-path), the USB adapter it belongs to and its driver, and which
// processes hold it open. For `kaltry ports`, for --usb SERIAL and for
// finding an adapter again after it was unplugged (it may come back under
// another ttyUSB number). Not for the exchange paths: it allocates.
#pragma once

#include <string>
#include <vector>

namespace hostemu {

struct SerialDevice {
    std::string node;                // "/dev/ttyUSB0"
    std::vector<std::string> links;  // "/dev/serial/by-id/usb-FTDI_..._A10K-if00-port0", ...
    std::string driver;              // "ftdi_sio", "cp210x", "cdc_acm", "serial"
    // Of a USB adapter; empty otherwise.
    std::string vendorId;   // "0403"
    std::string productId;  // "6001"
    std::string vendor;     // "FTDI"
    std::string product;    // "FT232R USB UART"
    std::string serial;     // "A10K3B9Z"
};

// Every serial device with hardware behind it (virtual terminals and the
// placeholder ports of the 8250 driver left out), sorted by node. Empty,
// with *error, when the device manager cannot be asked.
std::vector<SerialDevice> ListSerialDevices(std::string* error);

// The node of the USB adapter with that serial number: "" when none is
// plugged in (*error says so, and lists the serial numbers there are).
std::string FindUsbSerial(const std::string& serial, std::string* error);

// The processes that hold `node` open ("1234 (minicom)"), as far as this
// user may look into them.
std::vector<std::string> DeviceHolders(const std::string& node);

}  // namespace hostemu
