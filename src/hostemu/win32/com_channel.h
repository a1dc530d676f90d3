// Serial ports of a Windows host: the COM channel kind.
//
// ChannelOpen of "COM1", "com12" or "\\.\COM5" opens that port with
// CreateFile for overlapped I/O and sets it up from the open block's
// channelSettings word (line_settings.h): the baud rate, data bits, parity
// (mark and space too) and stop bits, binary mode, DTR on, RTS on or, with
// hardware flow control, RTS/CTS handshake; with RS-485 in any mode the
// serial driver's RTS toggle (RTS raised while it sends). The echo of our
// own frame is dropped (echo_filter.h). A reader
// thread per port keeps one read outstanding, which returns once the line
// has been quiet for a few milliseconds after a character; each read that
// brings characters stores them in the port's fixed receive buffer and then calls
// the installed receive routine, so an answer is completed on the read that
// brings its last character. ChannelRead hands out what is stored;
// ChannelWrite writes the frame and waits for the write to finish, returning
// the characters written; ChannelCheck returns the port's line errors
// (ClearCommError), or 1 once the port has failed.
//
// Failures: an open that Windows refuses answers with the Windows error code
// (2 for a port that does not exist, 5 for one in use, ...; nonzero, so the
// driver's open fails with it), a settings word outside the table with 87.
// A read that fails (the device went away) makes the next ChannelRead answer
// 1 once, and the reader stops. Each failure is described in a message
// naming the port and the cause, kept for ComLastError and printed on
// standard error.
#pragma once

#include <cstdint>

#include "hostemu/channels.h"

namespace hostemu {

constexpr int kComChannelLimit = 32;
constexpr int kComInboundBytes = 8192;

// The kind record; QvRegion.dll registers it when it is loaded.
const ChannelKind& ComChannelKind();

// The latest failure message of the COM kind ("" when none).
const char* ComLastError();

}  // namespace hostemu
