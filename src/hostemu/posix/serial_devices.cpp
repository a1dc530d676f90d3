/*
 * Lists the serial devices that udev knows, finds one by its USB serial number, and names the
 * processes that hold a device open. ListSerialDevices walks udev's tty entries, drops those with
 * no parent device, no node or only a placeholder behind them, and has Describe fill a record for
 * the others; FindUsbSerial searches that list. DeviceHolders works without udev, by comparing the
 * device's real path with the open descriptors under /proc.
 */
#include "hostemu/posix/serial_devices.h"

#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace hostemu {
namespace {

// libudev answers null for a missing property, from which a std::string must not be built; here it
// becomes an empty text.
std::string Text(const char* value) { return value != nullptr ? value : ""; }

// The placeholder ports of the 8250 driver (ttyS0 to ttyS31 with no UART
// behind most of them) hang from the platform device "serial8250".
bool IsPlaceholder(udev_device* parent) {
    return parent != nullptr && Text(udev_device_get_sysname(parent)) == "serial8250";
}

SerialDevice Describe(udev_device* device) {
    SerialDevice entry;
    entry.node = Text(udev_device_get_devnode(device));
    udev_list_entry* link = nullptr;
    udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(device)) {
        entry.links.push_back(Text(udev_list_entry_get_name(link)));
    }
    std::sort(entry.links.begin(), entry.links.end());
    // A parent belongs to its child device in libudev, so neither this one nor the USB one below
    // is unreferenced.
    udev_device* parent = udev_device_get_parent(device);
    if (parent != nullptr) entry.driver = Text(udev_device_get_driver(parent));
    // The USB texts sit on the usb_device entry, some levels above the tty. A built-in UART has no
    // such ancestor, and its fields stay empty.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb != nullptr) {
        entry.vendorId = Text(udev_device_get_sysattr_value(usb, "idVendor"));
        entry.productId = Text(udev_device_get_sysattr_value(usb, "idProduct"));
        entry.vendor = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
        entry.product = Text(udev_device_get_sysattr_value(usb, "product"));
        entry.serial = Text(udev_device_get_sysattr_value(usb, "serial"));
    }
    return entry;
}

}  // namespace

// *error is written only when udev cannot be opened; an empty list without it means that no device
// qualified.
std::vector<SerialDevice> ListSerialDevices(std::string* error) {
    std::vector<SerialDevice> devices;
    udev* manager = udev_new();
    if (manager == nullptr) {
        *error = "the device manager (udev) cannot be asked";
        return devices;
    }
    udev_enumerate* search = udev_enumerate_new(manager);
    udev_enumerate_add_match_subsystem(search, "tty");
    udev_enumerate_scan_devices(search);
    udev_list_entry* item = nullptr;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(search)) {
        udev_device* device = udev_device_new_from_syspath(manager, udev_list_entry_get_name(item));
        // The device may have been unplugged since the scan.
        if (device == nullptr) continue;
        udev_device* parent = udev_device_get_parent(device);
        if (parent != nullptr && !IsPlaceholder(parent) && udev_device_get_devnode(device) != nullptr) {
            devices.push_back(Describe(device));
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(search);
    udev_unref(manager);
    // Nodes are ordered as text, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.node < b.node; });
    return devices;
}

std::string FindUsbSerial(const std::string& serial, std::string* error) {
    std::string failure;
    std::vector<SerialDevice> devices = ListSerialDevices(&failure);
    std::string seen;
    for (const SerialDevice& device : devices) {
        // If two adapters carry the same serial number, the first in node order is taken.
        if (device.serial == serial) return device.node;
        if (!device.serial.empty()) seen += (seen.empty() ? "" : ", ") + device.serial;
    }
    // A failed listing also gives no devices, so its own message goes before the one about an
    // adapter not plugged in.
    if (!failure.empty()) {
        *error = failure;
    } else {
        *error = "no USB serial adapter with serial number '" + serial + "' is plugged in" +
                 (seen.empty() ? " (none with a serial number is)" : " (there are: " + seen + ")");
    }
    return "";
}

std::vector<std::string> DeviceHolders(const std::string& node) {
    std::vector<std::string> holders;
    char wanted[PATH_MAX];
    // The descriptor links in /proc name the real node, so a by-id link must be resolved first;
    // unresolved, it would never equal /dev/ttyUSB0.
    if (::realpath(node.c_str(), wanted) == nullptr) return holders;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return holders;
    const std::string self = std::to_string(::getpid());
    while (dirent* process = ::readdir(processes)) {
        const char* pid = process->d_name;
        // Process folders are the ones named by a number; the caller's own is left out.
        if (pid[0] < '0' || pid[0] > '9' || self == pid) continue;
        std::string folder = std::string("/proc/") + pid + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        if (fds == nullptr) continue;  // another user's process
        // A flag, so that a process with the device open twice is listed once.
        bool holds = false;
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char target[PATH_MAX];
            // readlink writes no terminating zero; one byte of the buffer is kept back for it.
            ssize_t length = ::readlink((folder + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (length <= 0) continue;
            target[length] = '\0';
            if (std::strcmp(target, wanted) == 0) holds = true;
        }
        ::closedir(fds);
        if (!holds) continue;
        std::ifstream comm(std::string("/proc/") + pid + "/comm");
        std::string name;
        // If the process has ended meanwhile, the name stays empty and the entry reads like "1234
        // ()".
        std::getline(comm, name);
        holders.push_back(std::string(pid) + " (" + name + ")");
    }
    ::closedir(processes);
    return holders;
}

}  // namespace hostemu
