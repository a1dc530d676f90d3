/*
 * Puts the device functions of hostemu behind the tool's own types: a listing, a lookup by USB
 * serial number, a presence test and a watch for changes. The listing and the lookup read the
 * devices afresh on each call and keep nothing between calls. Only LineWatch holds state, and its
 * Start has to succeed before Wait can wait.
 */
#include "tool/line_finder.h"

#include <sys/stat.h>

#include "hostemu/posix/device_watch.h"
#include "hostemu/posix/serial_devices.h"

namespace kaltry::tool {

// An error text is the sign of failure here, so it is cleared first; a leftover message would make
// a good listing fail. On failure the caller's list is left as it was.
bool ListPorts(std::vector<PortEntry>* ports, std::string* error) {
    error->clear();
    std::vector<hostemu::SerialDevice> devices = hostemu::ListSerialDevices(error);
    if (!error->empty()) return false;
    ports->clear();
    for (const hostemu::SerialDevice& device : devices) {
        PortEntry entry;
        entry.device = device.node;
        entry.names = device.links;
        if (!device.vendorId.empty()) entry.usbId = device.vendorId + ":" + device.productId;
        entry.vendor = device.vendor;
        entry.product = device.product;
        entry.serial = device.serial;
        entry.driver = device.driver;
        entry.holders = hostemu::DeviceHolders(device.node);
        ports->push_back(entry);
    }
    return true;
}

// The result is the plain node unless one of its links lies under /by-id/, which then replaces it.
// An error in this second listing is ignored, since the node already found will do.
bool FindUsbAdapter(const std::string& serial, std::string* device, std::string* error) {
    std::string node = hostemu::FindUsbSerial(serial, error);
    if (node.empty()) return false;
    *device = node;
    std::string failure;
    for (const hostemu::SerialDevice& entry : hostemu::ListSerialDevices(&failure)) {
        if (entry.node != node) continue;
        for (const std::string& link : entry.links) {
            if (link.find("/by-id/") != std::string::npos) *device = link;
        }
    }
    return true;
}

// stat follows symbolic links, so a link whose target has gone counts as absent.
bool LineNamePresent(const std::string& device) {
    struct stat status {};
    return ::stat(device.c_str(), &status) == 0;
}

struct LineWatch::State {
    hostemu::DeviceWatch watch;
    bool started = false;
};

LineWatch::LineWatch() : state_(new State) {}

LineWatch::~LineWatch() {
    if (state_->started) hostemu::StopDeviceWatch(&state_->watch);
}

// A second Start ends the earlier watch first. After a failed one `started` is false, so neither
// Wait nor the destructor touches the watch.
bool LineWatch::Start(const std::string& device, std::string* how, std::string* error) {
    if (state_->started) hostemu::StopDeviceWatch(&state_->watch);
    state_->started = hostemu::StartDeviceWatch(&state_->watch, device, how, error);
    return state_->started;
}

// Returns false at once, without using up the timeout, when no watch is running.
bool LineWatch::Wait(int timeoutMs) {
    return state_->started && hostemu::WaitForDeviceChange(&state_->watch, timeoutMs);
}

}  // namespace kaltry::tool
