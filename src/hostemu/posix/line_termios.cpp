#include "hostemu/posix/line_termios.h"

#include <termios.h>

#include <cerrno>

namespace hostemu {
namespace {

speed_t SpeedOf(uint32_t baud) {
    switch (baud) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return B9600;
    }
}

}  // namespace

int ApplyLineSettings(int fd, const LineSettings& settings, const char** step) {
    termios line{};
    if (::tcgetattr(fd, &line) != 0) {
        *step = "reading the terminal settings";
        return errno;
    }
    ::cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD | (settings.dataBits == 7 ? CS7 : CS8);
    if (settings.parity != LineParity::kNone) {
        line.c_cflag |= PARENB;
        line.c_iflag |= INPCK;
        // Mark parity is a parity bit always 1: "odd" with the stick flag.
        if (settings.parity == LineParity::kOdd || settings.parity == LineParity::kMark) line.c_cflag |= PARODD;
        if (settings.parity == LineParity::kMark || settings.parity == LineParity::kSpace) line.c_cflag |= CMSPAR;
    }
    if (settings.rtsCts) line.c_cflag |= CRTSCTS;
    if (settings.stopBits == 2) line.c_cflag |= CSTOPB;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    speed_t speed = SpeedOf(settings.baud);
    if (::cfsetispeed(&line, speed) != 0 || ::cfsetospeed(&line, speed) != 0) {
        *step = "choosing the baud rate";
        return errno;
    }
    if (::tcsetattr(fd, TCSANOW, &line) != 0) {
        *step = "applying the terminal settings";
        return errno;
    }
    ::tcflush(fd, TCIOFLUSH);
    return 0;
}

}  // namespace hostemu
