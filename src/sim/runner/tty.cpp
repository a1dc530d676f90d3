#include "sim/runner/tty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaltry::sim {

namespace {

struct BaudEntry {
    uint32_t baud;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},       {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

bool FindSpeed(uint32_t baud, speed_t* speed) {
    for (const BaudEntry& entry : kBauds) {
        if (entry.baud == baud) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Reads errno, so it must come before close() or any other call that could overwrite it.
std::string Cause(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

int HostBaud(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return -1;
    const speed_t speed = cfgetospeed(&settings);
    for (const BaudEntry& entry : kBauds) {
        if (entry.speed == speed) return static_cast<int>(entry.baud);
    }
    return -1;
}

bool IsStandardBaud(uint32_t baud) {
    speed_t speed;
    return FindSpeed(baud, &speed);
}

// Starts from the current settings and changes only what is needed. A speed outside the table is
// skipped without an error, which suits pseudo-terminals; OpenSerialDevice refuses such speeds
// beforehand.
bool ConfigureRaw(int fd, uint32_t baud, std::string* error) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        *error = Cause("cannot read the line settings");
        return false;
    }
    cfmakeraw(&settings);
    // CSIZE is a mask over several bits, so it is cleared before CS8 is set.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN at 0, a read on an idle device could return 0, which the runner's ReadInput takes
    // for a hang-up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    speed_t speed;
    if (FindSpeed(baud, &speed) && (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0)) {
        *error = Cause("cannot set the speed");
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        *error = Cause("cannot set raw mode");
        return false;
    }
    return true;
}

bool OpenPseudoTerminal(uint32_t baud, int* masterFd, int* slaveFd, std::string* slavePath, std::string* error) {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        *error = Cause("cannot create a pseudo-terminal");
        return false;
    }
    char name[128];
    // The slave can be opened only after it has been granted and unlocked.
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        *error = Cause("cannot unlock the pseudo-terminal");
        close(master);
        return false;
    }
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        *error = Cause(std::string("cannot open ") + name);
        close(master);
        return false;
    }
    bool ready = ConfigureRaw(slave, baud, error);
    // Only the master is made non-blocking: when the host stops reading, a write fails with EAGAIN
    // instead of holding up every other line.
    if (ready && fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        *error = Cause("cannot make the pseudo-terminal non-blocking");
        ready = false;
    }
    if (!ready) {
        close(slave);
        close(master);
        return false;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    *masterFd = master;
    *slaveFd = slave;
    *slavePath = name;
    return true;
}

bool OpenSerialDevice(const std::string& path, uint32_t baud, int* fd, std::string* error) {
    if (!IsStandardBaud(baud)) {
        *error = path + ": " + std::to_string(baud) + " is not a speed a serial device supports";
        return false;
    }
    // O_NONBLOCK also keeps open() itself from waiting for a carrier signal on the modem lines.
    const int device = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) {
        *error = Cause("cannot open " + path);
        return false;
    }
    if (!isatty(device)) {
        *error = path + " is not a terminal device";
        close(device);
        return false;
    }
    std::string cause;
    if (!ConfigureRaw(device, baud, &cause)) {
        *error = path + ": " + cause;
        close(device);
        return false;
    }
    // Drops characters that arrived before the new settings took effect, perhaps at another speed,
    // so the core does not see them as input.
    tcflush(device, TCIOFLUSH);
    *fd = device;
    return true;
}

bool MakeLink(const std::string& target, const std::string& link, std::string* error) {
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            *error = link + " exists and is not a symbolic link; not replacing it";
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        *error = Cause("cannot create the link " + link);
        return false;
    }
    return true;
}

}  // namespace kaltry::sim
