// Serial devices and pseudo-terminals for the real-time runner (POSIX).
#pragma once

#include <cstdint>
#include <string>

namespace kaltry::sim {

// The speed a terminal is set to, as a number of baud; -1 when unknown.
// On the slave of a pseudo-terminal: the speed the host asked for.
int HostBaud(int fd);

// True when `baud` has a termios speed constant.
bool IsStandardBaud(uint32_t baud);

// Raw mode, 8 data bits, no parity, one stop bit, receiver on, modem lines
// ignored; the speed when `baud` is standard (a pseudo-terminal ignores
// it; the runner paces its answers itself). False with a message.
bool ConfigureRaw(int fd, uint32_t baud, std::string* error);

// A new pseudo-terminal: the master (non-blocking, for the simulator) and
// the slave path for the host. The slave is opened once, set raw and kept
// open in *slaveFd, so that the master stays usable while no host has the
// slave open and the host's first characters are never echoed.
bool OpenPseudoTerminal(uint32_t baud, int* masterFd, int* slaveFd, std::string* slavePath, std::string* error);

// An existing serial device, non-blocking, configured raw at `baud`.
bool OpenSerialDevice(const std::string& path, uint32_t baud, int* fd, std::string* error);

// Makes `link` a symbolic link to `target`, replacing an existing symbolic
// link of that name but nothing else.
bool MakeLink(const std::string& target, const std::string& link, std::string* error);

}  // namespace kaltry::sim
