/*
 * Serves the channel layer with serial devices and pseudo-terminals, one fixed slot in `ports` for
 * each open line. Inbound characters come on the shared reader thread through Ready and Store,
 * which drops echoes, into the slot's ring, and Read takes them out later without waiting.
 * Outbound frames go to the device on the caller's own thread in Write, after the echo filter has
 * been told what to expect. A failure comes the inbound way too: Fail marks the slot, and Read,
 * Check and Write answer from its marks until Open sets the device up again.
 */
#include "hostemu/posix/tty_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hostemu/echo_filter.h"
#include "hostemu/posix/line_termios.h"
#include "hostemu/posix/low_latency.h"
#include "hostemu/posix/rs485.h"
#include "hostemu/posix/tty_reader.h"

namespace hostemu {
namespace {

// One read() per readable event takes up to this many characters.
constexpr int kReadChunk = 4096;
static_assert(kTtyChannelLimit <= kTtyWatchLimit, "the reader watches every open line");

// One line's slot. It is reused from open to open, and OpenDevice resets it field by field. Write
// takes writeGuard before guard and holds guard only briefly, so the reader can store characters
// while a long frame is still going out.
struct TtyPort {
    bool used;
    ChannelHandle handle;
    char name[kChannelNameBytes];
    int fd;
    TtyWatch watch;         // the device, as the shared reader watches it
    std::mutex guard;       // inbound, flags, counters
    std::mutex writeGuard;  // one write at a time
    char inbound[kTtyInboundBytes];
    // Index of the oldest waiting character, kept within 0 to kTtyInboundBytes - 1; the next free
    // place is head + count, wrapped.
    int head;
    int count;
    // Lasts until the device is opened again, whereas readErrorPending is used up by the first
    // Read that reports it.
    bool failed;
    bool readErrorPending;
    bool writeFailureReported;
    Rs485Drive drive;  // who switches an RS-485 transmitter on
    EchoFilter echo;   // the frame last written, looked for coming back (guard)
    bool echoReported;
    TtyCounters counters;
};

TtyPort ports[kTtyChannelLimit];
// Guards the claiming and freeing of slots. TtyStatsOf takes a port's guard while holding this
// one, so it must not be taken with a port's guard held.
std::mutex tableGuard;

std::mutex messageGuard;
char messages[kDeviceMessageLimit][kDeviceMessageBytes];
// Messages reported since the last clear, not messages kept: after 200 reports this is 200, while
// only the first 128 can be read back.
int messageCount = 0;
DeviceMessageSink messageSink = &StderrDeviceMessageSink;
void* messageContext = nullptr;

void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Report(const char* format, ...) {
    char text[kDeviceMessageBytes];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    DeviceMessageSink sink = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> hold(messageGuard);
        if (messageCount < kDeviceMessageLimit) std::memcpy(messages[messageCount], text, sizeof text);
        if (messageCount < INT32_MAX) ++messageCount;
        sink = messageSink;
        context = messageContext;
    }
    // Called with messageGuard released, so a sink may itself read the log or set another sink
    // without deadlock.
    if (sink != nullptr) sink(text, context);
}

// The slash is what tells a device path from other channel names: "/dev/ttyS0" is taken, "ttyS0"
// is not.
bool Serves(const char* portName) { return portName != nullptr && std::strchr(portName, '/') != nullptr; }

void CloseQuietly(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

// Stores characters behind those waiting, in at most two copies (the
// free room may wrap round the end of the ring); what does not fit is
// dropped. Guard held by the caller.
void StoreLocked(TtyPort* port, const char* bytes, int length) {
    // Example: with head 8000, 100 waiting and 200 arriving, tail is 8100, so 92 characters go to
    // the end of the ring and 108 to its start. As head is below 8192 and count at most 8192, one
    // subtraction is enough to wrap tail.
    int room = kTtyInboundBytes - port->count;
    int kept = length < room ? length : room;
    port->counters.dropped += length - kept;
    int tail = port->head + port->count;
    if (tail >= kTtyInboundBytes) tail -= kTtyInboundBytes;
    int first = kTtyInboundBytes - tail;
    if (first > kept) first = kept;
    std::memcpy(port->inbound + tail, bytes, static_cast<size_t>(first));
    std::memcpy(port->inbound, bytes + first, static_cast<size_t>(kept - first));
    port->count += kept;
}

// Stores what one read brought, without the echo of our own frame, and
// counts the notification that follows.
void Store(TtyPort* port, const char* bytes, int length) {
    char passed[kReadChunk + kEchoFrameBytes];
    bool dropped = false;
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(port->guard);
        ++port->counters.reads;
        ++port->counters.notifications;
        // Counts what the device delivered, echoes included, so it can exceed what Read ever hands
        // out.
        port->counters.bytesIn += length;
        int kept = FilterEcho(&port->echo, bytes, length, passed, &dropped);
        port->counters.echoesDropped = port->echo.framesDropped;
        StoreLocked(port, passed, kept);
        // Decided under the guard but reported after it, so that the sink does not run with the
        // port locked; echoReported keeps this to one message for each opening of the device.
        first = dropped && !port->echoReported;
        if (first) port->echoReported = true;
    }
    if (first) {
        Report(
            "'%s': the line gives our own frames back (a 2-wire bus, or the adapter's echo); they are dropped "
            "before the answer is read",
            port->name);
    }
}

// Takes up to room waiting characters, in at most two copies. Guard held.
int TakeLocked(TtyPort* port, char* destination, int room) {
    // Example: with head 8000, 300 waiting and room for 250, 192 characters come from the end and
    // 58 from the start; head becomes 58 and 50 stay waiting.
    int taken = port->count < room ? port->count : room;
    int first = kTtyInboundBytes - port->head;
    if (first > taken) first = taken;
    std::memcpy(destination, port->inbound + port->head, static_cast<size_t>(first));
    std::memcpy(destination + first, port->inbound, static_cast<size_t>(taken - first));
    port->head += taken;
    if (port->head >= kTtyInboundBytes) port->head -= kTtyInboundBytes;
    port->count -= taken;
    return taken;
}

// The device failed while open: one read error for the driver, then quiet
// (the reader no longer watches it).
void Fail(TtyPort* port, const char* cause) {
    // Unwatched first, since epoll would go on reporting a hung-up device and keep the reader
    // thread busy. The descriptor stays open until StopReader, so its number cannot pass to
    // another file while a Write still uses it.
    UnwatchLine(&port->watch);
    {
        std::lock_guard<std::mutex> hold(port->guard);
        port->failed = true;
        port->readErrorPending = true;
        port->counters.failed = true;
        ++port->counters.notifications;
    }
    Report("'%s': %s", port->name, cause);
    // The receive routine may call Read, which takes the guard, so it is called after the guard is
    // released and the error is already in place.
    NotifyReceiver(port->handle);
}

// On the reader thread, each time the device is readable or has failed.
void Ready(void* owner, uint32_t events, const char* waitFailure) {
    TtyPort* port = static_cast<TtyPort*>(owner);
    // No events means that the reader's own waiting failed; waitFailure is set only in that case.
    if (events == 0) {
        Fail(port, waitFailure);
        return;
    }
    char chunk[kReadChunk];
    // Read before looking at the hang-up flags, so that characters sent just before the other end
    // closed are not lost. The watch is level-triggered: what one read leaves behind, or a
    // hang-up, brings another call.
    ssize_t got = ::read(port->fd, chunk, sizeof chunk);
    if (got > 0) {
        Store(port, chunk, static_cast<int>(got));
        NotifyReceiver(port->handle);
        return;
    }
    bool hungUp = (events & (EPOLLHUP | EPOLLERR)) != 0;
    // A wake with nothing to read is no failure, unless the device has also hung up; then waiting
    // on would only repeat the same event.
    if (got < 0 && (errno == EAGAIN || errno == EINTR) && !hungUp) return;
    if (got == 0 || hungUp || errno == EIO) {
        Fail(port, "the device hung up (unplugged, or the other end closed)");
    } else {
        char cause[160];
        std::snprintf(cause, sizeof cause, "read failed: %s", std::strerror(errno));
        Fail(port, cause);
    }
}

void StopReader(TtyPort* port) {
    // Returns only when no Ready is running for this port, except when called from that routine
    // itself. Closing first could let the reader read from a descriptor number that had been given
    // to another file.
    UnwatchLine(&port->watch);
    CloseQuietly(&port->fd);
}

// Opens and sets up the device for a port slot that has no device yet.
int16_t OpenDevice(TtyPort* port, const char* portName, const void* settings) {
    LineSettings line = {9600, 8, LineParity::kNone, 1};
    uint16_t word = 0;
    // Copied, because the settings pointer need not be aligned for a 16-bit word. Without settings
    // the word stays 0, which is decoded like any other.
    if (settings != nullptr) std::memcpy(&word, settings, sizeof word);
    if (!DecodeLineSettings(word, &line)) {
        Report("'%s': the line settings 0x%04x are not valid (see the channelSettings encoding)", portName, word);
        return EINVAL;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier and keeps one silent line from blocking
    // the reader that serves them all; O_NOCTTY keeps the device from becoming the process's
    // controlling terminal.
    int fd = ::open(portName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since formatting the message or running the sink may change errno.
        int error = errno;
        Report("'%s': cannot open: %s", portName, std::strerror(error));
        return static_cast<int16_t>(error);
    }
    if (!::isatty(fd)) {
        ::close(fd);
        Report("'%s': cannot open: not a serial device or terminal", portName);
        return ENOTTY;
    }
    const char* step = nullptr;
    int error = ApplyLineSettings(fd, line, &step);
    Rs485Drive drive = Rs485Drive::kNone;
    if (error == 0) {
        char diagnosis[kDeviceMessageBytes - kChannelNameBytes];
        int rs485 = SetUpRs485(SystemLineControl(), fd, line.rs485, &drive, diagnosis, sizeof diagnosis);
        if (rs485 != 0) {
            ::close(fd);
            Report("'%s': %s", portName, diagnosis);
            return static_cast<int16_t>(rs485);
        }
    }
    if (error != 0) {
        ::close(fd);
        Report("'%s': cannot set the line: %s: %s", portName, step, std::strerror(error));
        return static_cast<int16_t>(error);
    }
    // After a success, step no longer names a failed step but may carry a remark, which does not
    // stop the open.
    if (step != nullptr && step[0] != '\0') Report("'%s': note: %s", portName, step);
    port->fd = fd;
    port->drive = drive;
    port->echo = EchoFilter{};
    port->echoReported = false;
    port->head = 0;
    port->count = 0;
    port->failed = false;
    port->readErrorPending = false;
    port->writeFailureReported = false;
    port->counters = TtyCounters{};
    port->counters.drive = drive;
    port->counters.lowLatency = TrySetLowLatency(fd);
    // The watch's generation is left alone on purpose: it must go on counting across openings, so
    // that an event still queued for an earlier watch of this slot is recognised as stale.
    port->watch.fd = fd;
    port->watch.owner = port;
    port->watch.ready = &Ready;
    // Comes last, because Ready may run on the reader thread before this returns and needs the
    // descriptor, the empty ring and the fresh echo filter.
    error = WatchLine(&port->watch);
    if (error != 0) {
        CloseQuietly(&port->fd);
        Report("'%s': cannot open: the reader cannot watch it: %s", portName, std::strerror(error));
        return static_cast<int16_t>(error);
    }
    return 0;
}

int16_t Open(const char* portName, const void* settings, ChannelHandle handle, void** context) {
    TtyPort* port = static_cast<TtyPort*>(*context);
    if (port != nullptr) {
        // The same line again: keep it while it works, reopen it once failed.
        {
            std::lock_guard<std::mutex> hold(port->guard);
            if (!port->failed) return 0;
        }
        StopReader(port);
        return OpenDevice(port, portName, settings);
    }
    {
        // Held only to claim the slot; the device is opened afterwards, so a slow open does not
        // keep other lines from opening or closing.
        std::lock_guard<std::mutex> hold(tableGuard);
        for (TtyPort& slot : ports) {
            if (!slot.used) {
                slot.used = true;
                port = &slot;
                break;
            }
        }
    }
    if (port == nullptr) {
        Report("'%s': cannot open: all %d device slots are in use", portName, kTtyChannelLimit);
        return kChannelTableFull;
    }
    port->handle = handle;
    std::snprintf(port->name, sizeof port->name, "%s", portName);
    port->fd = -1;
    int16_t status = OpenDevice(port, portName, settings);
    if (status != 0) {
        std::lock_guard<std::mutex> hold(tableGuard);
        port->used = false;
        return status;
    }
    *context = port;
    return 0;
}

void Close(void* context) {
    TtyPort* port = static_cast<TtyPort*>(context);
    // The slot is freed only after the reader has let go of it and the descriptor is closed;
    // otherwise another Open could claim it while it is still in use.
    StopReader(port);
    std::lock_guard<std::mutex> hold(tableGuard);
    port->used = false;
}

int16_t Check(void* context) {
    TtyPort* port = static_cast<TtyPort*>(context);
    std::lock_guard<std::mutex> hold(port->guard);
    return port->failed ? 1 : 0;
}

int16_t Read(void* context, char* destination, int16_t* count) {
    TtyPort* port = static_cast<TtyPort*>(context);
    std::lock_guard<std::mutex> hold(port->guard);
    // The error comes before any stored characters. Those received before the failure stay in the
    // ring, and the following Read hands them out.
    if (port->readErrorPending) {
        port->readErrorPending = false;
        *count = 0;
        return kTtyReadFailed;
    }
    *count = static_cast<int16_t>(TakeLocked(port, destination, *count));
    return 0;
}

// Waits until the device takes more characters; false after the bound.
bool WaitForRoom(int fd) {
    pollfd watched = {fd, POLLOUT, 0};
    for (;;) {
        // The bound applies to each wait: a signal, or a device that takes a few characters and
        // fills up again, starts a new one, so a whole frame may take longer than kTtyWriteWaitMs.
        int ready = ::poll(&watched, 1, kTtyWriteWaitMs);
        // poll also wakes for a hang-up or an error, which is not room.
        if (ready > 0) return (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

int16_t Write(void* context, const char* frame, int16_t length) {
    TtyPort* port = static_cast<TtyPort*>(context);
    // Held from raising RTS to dropping it, so that two frames cannot mix and one writer cannot
    // switch the transmitter off under another.
    std::lock_guard<std::mutex> writing(port->writeGuard);
    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(port->guard);
        ++port->counters.writes;
        failed = port->failed;
        // Before the first character leaves: its echo may come back at once.
        if (!failed) ExpectEcho(&port->echo, frame, length);
    }
    int written = 0;
    const char* cause = nullptr;
    char reason[160] = "";
    int control = failed ? 0 : BeginTransmit(SystemLineControl(), port->fd, port->drive);
    if (control != 0) {
        std::snprintf(reason, sizeof reason, "cannot raise RTS for the frame: %s", std::strerror(control));
        cause = reason;
    }
    // A partial write is normal: if a frame of 100 gets 60 characters in and the queue is then
    // full, the loop waits for room and offers the other 40.
    while (!failed && control == 0 && written < length) {
        ssize_t put = ::write(port->fd, frame + written, static_cast<size_t>(length - written));
        if (put > 0) {
            written += static_cast<int>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            if (WaitForRoom(port->fd)) continue;
            cause = "the device takes no more characters (output stalled)";
            break;
        }
        std::snprintf(reason, sizeof reason, "write failed: %s", put < 0 ? std::strerror(errno) : "nothing written");
        cause = reason;
        break;
    }
    if (control == 0 && !failed) {
        // Done even when the write failed part way, since a transmitter left on would keep the
        // other stations on the bus from answering. An earlier cause is kept, as it tells more
        // than a failed drop.
        control = EndTransmit(SystemLineControl(), port->fd, port->drive);
        if (control != 0 && cause == nullptr) {
            std::snprintf(reason, sizeof reason, "cannot drop RTS after the frame: %s", std::strerror(control));
            cause = reason;
        }
    }
    bool report = false;
    {
        std::lock_guard<std::mutex> hold(port->guard);
        port->counters.bytesOut += written;
        // Only the first write after a failure is reported, so a driver that keeps retrying does
        // not fill the log; the others just return 0.
        if (failed && !port->writeFailureReported) {
            port->writeFailureReported = true;
            report = true;
            cause = "nothing written: the device failed earlier; close it and open it again";
        }
    }
    if (cause != nullptr && (report || !failed)) {
        Report("'%s': %s (%d of %d characters written)", port->name, cause, written, static_cast<int>(length));
    }
    return static_cast<int16_t>(written);
}

int16_t SetReceiver(void* context, bool installing) {
    TtyPort* port = static_cast<TtyPort*>(context);
    if (!installing) return 0;
    // A receiver starts on a quiet line: what came while none listened is
    // no answer to anything it will send.
    std::lock_guard<std::mutex> hold(port->guard);
    port->head = 0;
    port->count = 0;
    // Empties the kernel's input queue as well, or the reader would put those old characters into
    // the ring just cleared. A pending read error is kept.
    if (!port->failed) ::tcflush(port->fd, TCIFLUSH);
    return 0;
}

const ChannelKind ttyKind = {"tty", &Serves, &Open, &Close, &Check, &Read, &Write, &SetReceiver, nullptr};

}  // namespace

const ChannelKind& TtyChannelKind() { return ttyKind; }

bool RegisterTtyChannelKind() { return RegisterChannelKind(&ttyKind); }

bool TtyStatsOf(const char* name, TtyCounters* counters) {
    ChannelHandle handle = FindChannel(name);
    if (handle < 0) return false;
    std::lock_guard<std::mutex> table(tableGuard);
    for (TtyPort& port : ports) {
        // The handle alone is not enough: the name must match too, so that a slot is not taken for
        // a channel it was not opened for.
        if (port.used && port.handle == handle && std::strcmp(port.name, name) == 0) {
            std::lock_guard<std::mutex> hold(port.guard);
            *counters = port.counters;
            return true;
        }
    }
    return false;
}

// A Report on another thread may already have copied the old pair and call it after this returns,
// so the old context must outlive such a call.
void SetDeviceMessageSink(DeviceMessageSink sink, void* context) {
    std::lock_guard<std::mutex> hold(messageGuard);
    messageSink = sink;
    messageContext = context;
}

void StderrDeviceMessageSink(const char* text, void*) { std::fprintf(stderr, "%s\n", text); }

int DeviceMessageCount() {
    std::lock_guard<std::mutex> hold(messageGuard);
    return messageCount;
}

bool DeviceMessageAt(int index, char* text, int room) {
    std::lock_guard<std::mutex> hold(messageGuard);
    // An index past the kept messages is refused even when it is below DeviceMessageCount; longer
    // text is cut to room - 1 characters and terminated.
    if (index < 0 || index >= messageCount || index >= kDeviceMessageLimit || room <= 0) return false;
    std::snprintf(text, static_cast<size_t>(room), "%s", messages[index]);
    return true;
}

void ClearDeviceMessages() {
    std::lock_guard<std::mutex> hold(messageGuard);
    messageCount = 0;
}

}  // namespace hostemu
