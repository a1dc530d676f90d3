// Serial devices and pseudo-terminals of a POSIX host: the tty channel kind.
//
// ChannelOpen of a path ("/dev/ttyUSB0", "/dev/ttyS0", "/dev/pts/3", or
// any name with a '/') opens that device, puts it in raw mode and sets the
// line from the open block's channelSettings word (the same encoding as the
// Windows host, hostemu/line_settings.h: bits 0-3 baud index, 0 for
// 9600, ..., 6 for 38400, 8 for 115200; bits 4-5 data bits; bits 6-7
// parity; bit 8 two stop bits). A pseudo-terminal takes the settings
// without pacing (its peer paces the characters itself), and the kernel's
// pty driver keeps 8 data bits without parity whatever is asked.
//
// One reader thread serves every open tty channel (hostemu/posix/
// tty_reader.h): it waits in epoll on all the devices at once, and each
// time a device has characters it takes them with one read() into that
// channel's fixed inbound buffer and then calls that channel's receive
// routine, so an answer is completed on the read that brings its last
// character, and characters arriving on several lines together are handled
// in one wake. ChannelRead hands out what is stored;
// ChannelWrite writes the frame with write() (waiting, boundedly, while the
// device's output queue is full) and returns the characters written;
// ChannelCheck answers 1 once the device has failed, else 0. Installing a
// receive routine discards characters that arrived while none was installed.
//
// Failures become the statuses the driver expects, each with a message that
// names the device and the cause (see the message log below):
//   - an open that the system refuses answers with the errno value (2 for a
//     device that does not exist, 13 for permission denied, 25 for a file
//     that is not a terminal, ...), a settings word outside the table with
//     22; the driver's open then fails with that status;
//   - a device that hangs up or fails while open (unplugged, the peer of a
//     pseudo-terminal gone): the reader reports it and stops watching
//     it, the receive routine is called, and that ChannelRead answers 1 (the driver records
//     a bad response); every later write answers 0 characters (a short
//     write). Opening the same name again after that reopens the device.
// The rest of the settings word: RTS/CTS flow control; RS-485 direction
// control (hostemu/posix/rs485.h), where a mode that cannot be had fails the
// open with kRs485Unavailable and a message that says why and what to give
// instead; with RTS driven by the host, each write raises RTS and drops it
// once the frame has left the UART. Every line drops the echo of its own
// frame (hostemu/echo_filter.h; said once in the message log) and is put
// in low-latency mode where the adapter has one.
// Closing the channel (CloseChannel) returns once the reader no longer
// touches it; the reader thread ends with the last open channel.
#pragma once

#include <cstdint>

#include "hostemu/channels.h"
#include "hostemu/posix/low_latency.h"
#include "hostemu/posix/rs485.h"

namespace hostemu {

constexpr int kTtyChannelLimit = 64;
constexpr int kTtyInboundBytes = 8192;
constexpr int16_t kTtyReadFailed = 1;  // ChannelRead after the device failed
constexpr int kTtyWriteWaitMs = 2000;  // longest wait for room in the output queue

const ChannelKind& TtyChannelKind();
// Registers the kind with the channel layer; false when the layer is full.
bool RegisterTtyChannelKind();

struct TtyCounters {
    int reads;  // read() calls that brought characters
    int64_t bytesIn;
    int writes;  // ChannelWrite calls
    int64_t bytesOut;
    int notifications;      // receive-routine calls made
    int64_t dropped;        // characters that found the inbound buffer full
    int64_t echoesDropped;  // our own frames that came back, dropped
    Rs485Drive drive;       // how an RS-485 transmitter is switched
    LowLatency lowLatency;  // the adapter's low-latency mode at the open
    bool failed;
};

// The counters of the open tty channel of that name.
bool TtyStatsOf(const char* name, TtyCounters* counters);

// Messages about devices: "'/dev/ttyUSB0': cannot open: No such file or
// directory". Each is kept in a fixed log and handed to the sink, which is
// StderrDeviceMessageSink until another is set (null: keep them only).
constexpr int kDeviceMessageLimit = 128;
constexpr int kDeviceMessageBytes = 512;

typedef void (*DeviceMessageSink)(const char* text, void* context);
void SetDeviceMessageSink(DeviceMessageSink sink, void* context);
void StderrDeviceMessageSink(const char* text, void* context);

int DeviceMessageCount();
// Copies message `index` (from 0) into text; false past the kept ones.
bool DeviceMessageAt(int index, char* text, int room);
void ClearDeviceMessages();

}  // namespace hostemu
