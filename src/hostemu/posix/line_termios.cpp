/*
 * Puts a terminal into raw mode with the asked speed, character format and flow control, then
 * checks that the device took them. ApplyLineSettings reads the current settings, changes that
 * copy, writes it and reads it back; NotKept compares the two and names the first difference. A
 * composed message lives in a per-thread buffer that *step points to, so it holds only until the
 * same thread composes the next one.
 */
#include "hostemu/posix/line_termios.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>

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
        // 9600 has no case of its own; it shares the default with the rates not listed.
        default: return B9600;
    }
}

const char* ParityName(LineParity parity) {
    switch (parity) {
        case LineParity::kOdd: return "odd parity";
        case LineParity::kEven: return "even parity";
        case LineParity::kMark: return "mark parity";
        case LineParity::kSpace: return "space parity";
        default: return "no parity";
    }
}

// The first setting the terminal did not keep, as the user names it; ""
// when it kept them all.
void NotKept(const termios& asked, const termios& kept, const LineSettings& settings, char* text, size_t room) {
    text[0] = '\0';
    if (::cfgetospeed(&kept) != ::cfgetospeed(&asked)) {
        std::snprintf(text, room, "%lu baud", static_cast<unsigned long>(settings.baud));
    } else if ((kept.c_cflag & CSIZE) != (asked.c_cflag & CSIZE)) {
        std::snprintf(text, room, "%u data bits", static_cast<unsigned>(settings.dataBits));
    } else if ((kept.c_cflag & (PARENB | PARODD | CMSPAR)) != (asked.c_cflag & (PARENB | PARODD | CMSPAR))) {
        // Any of the three bits may differ: a device that drops only CMSPAR, for example, has
        // turned mark parity into odd.
        std::snprintf(text, room, "%s", ParityName(settings.parity));
    } else if ((kept.c_cflag & CRTSCTS) != (asked.c_cflag & CRTSCTS)) {
        std::snprintf(text, room, "RTS/CTS flow control");
    } else if ((kept.c_cflag & CSTOPB) != (asked.c_cflag & CSTOPB)) {
        std::snprintf(text, room, "%u stop bits", static_cast<unsigned>(settings.stopBits));
    }
}

// The slave side of a Unix98 pseudo-terminal (majors 136 to 143).
bool IsPseudoTerminal(int fd) {
    struct stat status {};
    // st_rdev is a device number only for device files, hence the S_ISCHR test before major() is
    // used.
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    unsigned int kind = major(status.st_rdev);
    return kind >= 136 && kind <= 143;
}

thread_local char stepText[160];

}  // namespace

int ApplyLineSettings(int fd, const LineSettings& settings, const char** step) {
    termios line{};
    if (::tcgetattr(fd, &line) != 0) {
        *step = "reading the terminal settings";
        return errno;
    }
    ::cfmakeraw(&line);
    // cfmakeraw leaves IXOFF, IXANY and INPCK alone, so what an earlier user of the terminal set
    // would otherwise stay on.
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    // CSIZE is a field of several bits and must be cleared before a size is put in: CS7 ORed onto
    // an existing CS8 would still read as CS8.
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD | (settings.dataBits == 7 ? CS7 : CS8);
    if (settings.parity != LineParity::kNone) {
        line.c_cflag |= PARENB;
        line.c_iflag |= INPCK;
        // Mark parity is a parity bit always 1: "odd" with the stick flag.
        if (settings.parity == LineParity::kOdd || settings.parity == LineParity::kMark) line.c_cflag |= PARODD;
        // Even parity is thus PARENB alone, odd adds PARODD, space adds CMSPAR, and mark adds
        // both.
        if (settings.parity == LineParity::kMark || settings.parity == LineParity::kSpace) line.c_cflag |= CMSPAR;
    }
    if (settings.rtsCts) line.c_cflag |= CRTSCTS;
    if (settings.stopBits == 2) line.c_cflag |= CSTOPB;
    // A blocking read returns as soon as one byte is there, with no timer between bytes.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    speed_t speed = SpeedOf(settings.baud);
    if (::cfsetispeed(&line, speed) != 0 || ::cfsetospeed(&line, speed) != 0) {
        *step = "choosing the baud rate";
        return errno;
    }
    *step = "";
    // The error is kept, not returned at once, so that the read-back can still name the setting
    // that was refused.
    int error = ::tcsetattr(fd, TCSANOW, &line) != 0 ? errno : 0;
    termios kept{};
    if (::tcgetattr(fd, &kept) != 0) {
        *step = "reading the terminal settings back";
        return error != 0 ? error : errno;
    }
    char refused[48];
    NotKept(line, kept, settings, refused, sizeof refused);
    // A pseudo-terminal is excused only when tcsetattr itself succeeded; otherwise it is reported
    // like any other device.
    if (refused[0] != '\0' && IsPseudoTerminal(fd) && error == 0) {
        std::snprintf(stepText, sizeof stepText,
                      "a pseudo-terminal: %s not applied, it keeps 8 data bits without parity", refused);
        *step = stepText;
    } else if (refused[0] != '\0' || error != 0) {
        if (refused[0] != '\0') {
            std::snprintf(stepText, sizeof stepText, "the device refuses %s", refused);
        } else {
            std::snprintf(stepText, sizeof stepText, "applying the terminal settings");
        }
        *step = stepText;
        // If 7 data bits are asked for and tcsetattr succeeds but CS8 is read back, error is 0 and
        // the result is EINVAL.
        return error != 0 ? error : EINVAL;
    }
    ::tcflush(fd, TCIOFLUSH);
    return 0;
}

}  // namespace hostemu
