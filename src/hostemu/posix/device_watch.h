// Waiting for a serial device to come back: the system's device events
// (udev: a tty device added, as when a USB adapter is plugged in again,
// perhaps as another ttyUSB number) and, for names that no device manager
// knows (a pseudo-terminal behind a by-id style symbolic link), changes in
// the folder of the name (inotify: the link made again). Whoever waits
// then tries to open the line; a wake that did not bring it back is only a
// wasted try. No polling of the file system.
#pragma once

#include <string>

struct udev;
struct udev_monitor;

namespace hostemu {

struct DeviceWatch {
    udev* manager = nullptr;
    udev_monitor* monitor = nullptr;  // tty devices added or changed
    int folderFd = -1;                // inotify on the folder of the name
    std::string path;                 // the name waited for
};

// Starts watching for `path` (or any tty device) to appear. False with
// *error when neither kind of event can be had; *how says which are.
bool StartDeviceWatch(DeviceWatch* watch, const std::string& path, std::string* how, std::string* error);
// Waits up to timeoutMs for an event; true when one came (all pending ones
// are taken).
bool WaitForDeviceChange(DeviceWatch* watch, int timeoutMs);
void StopDeviceWatch(DeviceWatch* watch);

}  // namespace hostemu
