/*
 * Wakes a waiting caller when udev reports a tty device or when the folder of the awaited name
 * changes. StartDeviceWatch opens whichever of these two sources it can get and is content with
 * one; WaitForDeviceChange polls them, empties them and aims the folder watch anew;
 * StopDeviceWatch releases them. All state is in the caller's DeviceWatch, where a null monitor or
 * a folderFd of -1 marks a source that is not there.
 */
#include "hostemu/posix/device_watch.h"

#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostemu {
namespace {

// The nearest folder of `path` that exists: /dev/serial/by-id goes away
// with the last adapter, and comes back with the next one.
std::string ExistingFolder(const std::string& path) {
    std::string folder = path;
    for (;;) {
        // Each pass cuts the last component: /dev/serial/by-id/x gives /dev/serial/by-id, then
        // /dev/serial, then /dev, until one is a directory.
        size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) return ".";
        folder = slash == 0 ? "/" : folder.substr(0, slash);
        struct stat status {};
        if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return folder;
        if (folder == "/") return folder;
    }
}

// IN_ATTRIB is there because a new node may become usable only once its permissions are set, after
// its creation.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Watches the nearest folder of the name that exists now (watching one
// twice is one watch).
bool WatchFolderOf(int fd, const std::string& path) {
    return ::inotify_add_watch(fd, ExistingFolder(path).c_str(), kFolderEvents) >= 0;
}

void Drain(int fd) {
    char events[4096];
    // The descriptor is non-blocking, so the read that finds the queue empty returns -1 and ends
    // the loop.
    while (::read(fd, events, sizeof events) > 0) {
    }
}

}  // namespace

// *watch is overwritten without being released, so a watch in use has to be stopped first.
bool StartDeviceWatch(DeviceWatch* watch, const std::string& path, std::string* how, std::string* error) {
    *watch = DeviceWatch{};
    how->clear();
    watch->manager = udev_new();
    if (watch->manager != nullptr) {
        watch->monitor = udev_monitor_new_from_netlink(watch->manager, "udev");
        // The filter has to be in place before receiving is enabled.
        if (watch->monitor != nullptr &&
            (udev_monitor_filter_add_match_subsystem_devtype(watch->monitor, "tty", nullptr) < 0 ||
             udev_monitor_enable_receiving(watch->monitor) < 0)) {
            udev_monitor_unref(watch->monitor);
            watch->monitor = nullptr;
        }
    }
    if (watch->monitor != nullptr) *how = "device events (udev)";
    watch->path = path;
    watch->folderFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->folderFd >= 0 && !WatchFolderOf(watch->folderFd, path)) {
        ::close(watch->folderFd);
        watch->folderFd = -1;
    }
    if (watch->folderFd >= 0) *how += std::string(how->empty() ? "" : " and ") + "changes in " + ExistingFolder(path);
    if (how->empty()) {
        *error = std::string("no device events can be had: ") + std::strerror(errno);
        StopDeviceWatch(watch);
        return false;
    }
    return true;
}

bool WaitForDeviceChange(DeviceWatch* watch, int timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    int udevFd = watch->monitor != nullptr ? udev_monitor_get_fd(watch->monitor) : -1;
    if (udevFd >= 0) fds[count++] = pollfd{udevFd, POLLIN, 0};
    if (watch->folderFd >= 0) fds[count++] = pollfd{watch->folderFd, POLLIN, 0};
    int ready = ::poll(fds, count, timeoutMs);
    // Zero is the timeout and a negative value an error, such as EINTR after a signal, so false
    // can come early.
    if (ready <= 0) return false;
    // Both sources are emptied whichever one woke the poll; an event left behind would end the
    // next wait at once.
    if (udevFd >= 0) {
        while (udev_device* device = udev_monitor_receive_device(watch->monitor)) udev_device_unref(device);
    }
    if (watch->folderFd >= 0) {
        Drain(watch->folderFd);
        // The folder went (/dev/serial/by-id with the last adapter) or came
        // back: watch the nearest one there is now.
        WatchFolderOf(watch->folderFd, watch->path);
    }
    return true;
}

void StopDeviceWatch(DeviceWatch* watch) {
    if (watch->monitor != nullptr) udev_monitor_unref(watch->monitor);
    if (watch->manager != nullptr) udev_unref(watch->manager);
    if (watch->folderFd >= 0) ::close(watch->folderFd);
    *watch = DeviceWatch{};
}

}  // namespace hostemu
