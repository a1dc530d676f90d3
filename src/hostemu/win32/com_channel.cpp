/*
 * Drives Windows COM ports as one kind of channel, using overlapped I/O so that a read can stay
 * pending while a frame is written. Open claims a slot in a fixed table, configures the device and
 * starts one reader thread for the port. That thread passes each batch of characters through the
 * echo filter into a ring buffer and notifies the receiver, which collects them with Read. Write
 * sends on the caller's thread and waits for the result. Close stops and joins the reader before
 * the handles and the slot are given up.
 */
#include "hostemu/win32/com_channel.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "hostemu/echo_filter.h"
#include "hostemu/line_settings.h"

namespace hostemu {
namespace {

constexpr int kReadChunk = 512;
constexpr DWORD kReadGapMs = 5;
constexpr DWORD kWriteTimeoutMs = 5000;
constexpr int16_t kBadSettings = 87;

// A slot belongs to the Open that set `used` under tableGuard, until Release clears it. The
// handles are set before the reader starts and closed after it has ended, so the reader uses them
// without a lock.
struct ComPort {
    bool used;
    ChannelHandle handle;
    HANDLE file;
    HANDLE stop;       // manual-reset: the reader ends
    HANDLE readDone;   // the reader's overlapped read
    HANDLE writeDone;  // ChannelWrite's overlapped write
    HANDLE reader;
    char name[kChannelNameBytes];
    CRITICAL_SECTION guard;  // inbound, failed, readErrorPending
    char inbound[kComInboundBytes];
    // Ring buffer: head is the index of the oldest character, and the next free place is head +
    // count, modulo the buffer size.
    int head;
    int count;
    bool failed;
    bool readErrorPending;
    int dropped;      // characters that found the buffer full
    EchoFilter echo;  // the frame last written, looked for coming back (guard)
};

ComPort ports[kComChannelLimit];
SRWLOCK tableGuard = SRWLOCK_INIT;
SRWLOCK messageGuard = SRWLOCK_INIT;
char lastError[256] = "";

// Reader threads and callers of any port may report at once, so messageGuard covers both the
// formatting of the one shared text and its printing. A code of 0 leaves out the system's reason.
void Report(const char* portName, const char* what, DWORD code) {
    char reason[160] = "";
    if (code != 0) {
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason,
                       sizeof reason, nullptr);
        // System messages end with a line break, which would split the report in two.
        for (char* end = reason + std::strlen(reason); end > reason && (end[-1] == '\n' || end[-1] == '\r');) {
            *--end = 0;
        }
    }
    AcquireSRWLockExclusive(&messageGuard);
    if (code != 0) {
        std::snprintf(lastError, sizeof lastError, "%s: %s: %s (Windows error %lu)", portName, what, reason,
                      static_cast<unsigned long>(code));
    } else {
        std::snprintf(lastError, sizeof lastError, "%s: %s", portName, what);
    }
    std::fprintf(stderr, "%s\n", lastError);
    ReleaseSRWLockExclusive(&messageGuard);
}

// "COM" and 1 to 3 digits, or the device namespace form "\\.\COMn".
bool Serves(const char* portName) {
    if (portName == nullptr) return false;
    const char* name = portName;
    if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    // The test stops at the first mismatch, so a name shorter than three characters is not read
    // past its end. The casts are needed because toupper is undefined for negative char values.
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M') {
        return false;
    }
    int digits = 0;
    for (const char* p = name + 3; *p != 0; ++p, ++digits) {
        // The digit limit is tested before the current one is counted, so COM123 passes and
        // COM1234 fails at its fourth digit.
        if (!std::isdigit(static_cast<unsigned char>(*p)) || digits == 3) return false;
    }
    // Refuses a bare "COM" and numbers with a leading zero, such as COM0 or COM01.
    return digits > 0 && name[3] != '0';
}

// Stores what a read brought, without the echo of our own frame.
void Store(ComPort* port, const char* received, DWORD got) {
    char bytes[kReadChunk + kEchoFrameBytes];
    bool echoDropped = false;
    EnterCriticalSection(&port->guard);
    // The filter runs under the guard because Write changes the same echo record from another
    // thread.
    DWORD length = static_cast<DWORD>(FilterEcho(&port->echo, received, static_cast<int>(got), bytes, &echoDropped));
    for (DWORD i = 0; i < length; ++i) {
        if (port->count == kComInboundBytes) {
            // When the buffer is full the older characters stay and the rest of this batch is
            // lost: with 10 to store and room for 4, dropped grows by 6.
            port->dropped += static_cast<int>(length - i);
            break;
        }
        port->inbound[(port->head + port->count) % kComInboundBytes] = bytes[i];
        ++port->count;
    }
    LeaveCriticalSection(&port->guard);
}

// Sets two marks with different lives: `failed` stays until the port is opened again, so Check
// keeps answering 1, while readErrorPending is used up by the next Read.
void Fail(ComPort* port, DWORD code) {
    EnterCriticalSection(&port->guard);
    port->failed = true;
    port->readErrorPending = true;
    LeaveCriticalSection(&port->guard);
    Report(port->name, "reading from the port failed", code);
}

// Keeps one read in flight until the port is stopped or a read fails. After a failure the receiver
// is notified as well, so that it calls Read and learns of the error; the thread then ends and is
// not restarted.
DWORD WINAPI Reader(LPVOID context) {
    ComPort* port = static_cast<ComPort*>(context);
    char chunk[kReadChunk];
    HANDLE waits[2] = {port->readDone, port->stop};
    for (;;) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = port->readDone;
        DWORD got = 0;
        // The system resets readDone as the read starts. A read that completes at once skips the
        // wait and goes straight to the stop test below.
        if (!ReadFile(port->file, chunk, sizeof chunk, &got, &overlapped)) {
            DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) {
                Fail(port, code);
                NotifyReceiver(port->handle);
                return 0;
            }
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                // The pending read still points at chunk and overlapped on this thread's stack, so
                // the thread must wait for the cancellation to finish before it returns.
                CancelIo(port->file);
                GetOverlappedResult(port->file, &overlapped, &got, TRUE);
                return 0;
            }
            if (!GetOverlappedResult(port->file, &overlapped, &got, FALSE)) {
                code = GetLastError();
                // Release cancels the read from outside; an aborted read with stop set is an
                // ordinary close, not a failure to report.
                if (code == ERROR_OPERATION_ABORTED && WaitForSingleObject(port->stop, 0) == WAIT_OBJECT_0) return 0;
                Fail(port, code);
                NotifyReceiver(port->handle);
                return 0;
            }
        }
        // Characters that arrive together with the stop are discarded, and the receiver is not
        // called for a port being closed.
        if (WaitForSingleObject(port->stop, 0) == WAIT_OBJECT_0) return 0;
        if (got > 0) {
            Store(port, chunk, got);
            // Called after Store has released the guard, on the reader thread; the port's next
            // read starts only when it returns.
            NotifyReceiver(port->handle);
        }
    }
}

bool Configure(ComPort* port, const LineSettings& line) {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    // Starts from the device's current state, so fields not set below keep the values the driver
    // had.
    if (!GetCommState(port->file, &dcb)) return false;
    dcb.BaudRate = line.baud;
    dcb.ByteSize = line.dataBits;
    switch (line.parity) {
        case LineParity::kOdd: dcb.Parity = ODDPARITY; break;
        case LineParity::kEven: dcb.Parity = EVENPARITY; break;
        case LineParity::kMark: dcb.Parity = MARKPARITY; break;
        case LineParity::kSpace: dcb.Parity = SPACEPARITY; break;
        default: dcb.Parity = NOPARITY; break;
    }
    dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != LineParity::kNone;
    dcb.fOutxCtsFlow = line.rtsCts ? TRUE : FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    // Frames may hold any byte value: XON/XOFF handling would swallow two of them, and fNull would
    // discard zeros.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    // Otherwise a single parity or framing error would block all reads and writes until
    // ClearCommError was called.
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    // RS-485 in any mode: the serial driver raises RTS while it sends
    // (Windows has no other RS-485 mode, and the host cannot time RTS
    // better than the driver does).
    if (line.rs485 != LineRs485::kOff) {
        dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    } else {
        dcb.fRtsControl = line.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    }
    if (!SetCommState(port->file, &dcb)) return false;
    // A read waits for the first character as long as it takes, and returns
    // once the line has been quiet for kReadGapMs after a character.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = kReadGapMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    // The per-byte multiplier stays 0, so the limit is the same 5000 ms for a frame of any length.
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    return SetCommTimeouts(port->file, &timeouts) != 0;
}

// Also cleans up after an Open that failed halfway, hence the test of each handle. It must not run
// on the port's own reader thread, which it waits for.
void Release(ComPort* port) {
    if (port->reader != nullptr) {
        // Stop is set before the cancel, so the reader finds it set when its read is aborted.
        // CancelIoEx is needed here because CancelIo reaches only the calling thread's own
        // requests.
        SetEvent(port->stop);
        CancelIoEx(port->file, nullptr);
        WaitForSingleObject(port->reader, INFINITE);
        CloseHandle(port->reader);
    }
    if (port->file != INVALID_HANDLE_VALUE && port->file != nullptr) CloseHandle(port->file);
    HANDLE events[] = {port->stop, port->readDone, port->writeDone};
    for (HANDLE event : events) {
        if (event != nullptr) CloseHandle(event);
    }
    DeleteCriticalSection(&port->guard);
    // Freed last: another Open may claim the slot as soon as `used` is false.
    AcquireSRWLockExclusive(&tableGuard);
    port->used = false;
    ReleaseSRWLockExclusive(&tableGuard);
}

// Keeps the low 15 bits so the status is never negative, and turns 0 into 1 because 0 means
// success: 5 stays 5, 0x8000 becomes 1.
int16_t StatusOf(DWORD code) {
    int16_t status = static_cast<int16_t>(code & 0x7FFF);
    return status != 0 ? status : 1;
}

int16_t Open(const char* portName, const void* settings, ChannelHandle handle, void** context) {
    if (*context != nullptr) return 0;  // the port is open already: the same channel
    uint16_t word = 0;
    // The settings pointer may be unaligned, so the word is copied bytewise; null settings are
    // decoded as word 0.
    if (settings != nullptr) std::memcpy(&word, settings, sizeof word);
    LineSettings line;
    if (!DecodeLineSettings(word, &line)) {
        char what[64];
        std::snprintf(what, sizeof what, "line settings 0x%04X are not supported", word);
        Report(portName, what, 0);
        return kBadSettings;
    }
    ComPort* port = nullptr;
    // Only the claim needs the lock; once `used` is set no other Open takes the slot, and the slow
    // device calls run without holding up other ports.
    AcquireSRWLockExclusive(&tableGuard);
    for (ComPort& candidate : ports) {
        if (!candidate.used) {
            port = &candidate;
            port->used = true;
            break;
        }
    }
    ReleaseSRWLockExclusive(&tableGuard);
    if (port == nullptr) {
        Report(portName, "no free COM channel", 0);
        return kChannelTableFull;
    }
    port->handle = handle;
    port->head = 0;
    port->count = 0;
    port->failed = false;
    port->readErrorPending = false;
    port->dropped = 0;
    port->echo = EchoFilter{};
    port->reader = nullptr;
    InitializeCriticalSection(&port->guard);
    std::snprintf(port->name, sizeof port->name, "%s", portName);
    char path[kChannelNameBytes + 8];
    // Windows opens COM10 and above only through the device namespace, so the prefix is added
    // unless the caller gave it: COM12 becomes \\.\COM12.
    std::snprintf(path, sizeof path, "%s%s", std::strncmp(portName, "\\\\.\\", 4) == 0 ? "" : "\\\\.\\", portName);
    port->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->readDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->writeDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port->file == INVALID_HANDLE_VALUE) {
        // Read before Report and Release, whose own system calls could replace the error value.
        DWORD code = GetLastError();
        Report(portName, "the port cannot be opened", code);
        Release(port);
        return StatusOf(code);
    }
    if (port->stop == nullptr || port->readDone == nullptr || port->writeDone == nullptr || !Configure(port, line)) {
        DWORD code = GetLastError();
        Report(portName, "the port cannot be set up", code);
        Release(port);
        return StatusOf(code);
    }
    // Drops characters left in the driver from before this opening, so the reader does not deliver
    // them as new.
    PurgeComm(port->file, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // Started last, because the reader uses the file, the events and the guard from its first
    // step.
    port->reader = CreateThread(nullptr, 0, &Reader, port, 0, nullptr);
    if (port->reader == nullptr) {
        DWORD code = GetLastError();
        Report(portName, "the reader thread cannot be started", code);
        Release(port);
        return StatusOf(code);
    }
    *context = port;
    return 0;
}

void Close(void* context) { Release(static_cast<ComPort*>(context)); }

int16_t Check(void* context) {
    ComPort* port = static_cast<ComPort*>(context);
    EnterCriticalSection(&port->guard);
    bool failed = port->failed;
    LeaveCriticalSection(&port->guard);
    if (failed) return 1;
    DWORD errors = 0;
    COMSTAT status = {};
    // This call also clears the driver's error flags, so each line error is answered once, by the
    // first Check after it.
    if (!ClearCommError(port->file, &errors, &status)) return 1;
    return static_cast<int16_t>(errors & 0x7FFF);
}

int16_t Read(void* context, char* destination, int16_t* count) {
    ComPort* port = static_cast<ComPort*>(context);
    int room = *count > 0 ? *count : 0;
    EnterCriticalSection(&port->guard);
    // A pending failure is told before any buffered characters; they stay in the buffer, and the
    // next Read returns them.
    if (port->readErrorPending) {
        port->readErrorPending = false;
        LeaveCriticalSection(&port->guard);
        *count = 0;
        return 1;
    }
    int taken = 0;
    // On entry *count is the room in destination, on return the number copied. Whatever does not
    // fit waits for the next call, and an empty buffer gives 0 with status 0.
    while (taken < room && port->count > 0) {
        destination[taken++] = port->inbound[port->head];
        port->head = (port->head + 1) % kComInboundBytes;
        --port->count;
    }
    LeaveCriticalSection(&port->guard);
    *count = static_cast<int16_t>(taken);
    return 0;
}

// Blocks until the whole frame has been handed over, has failed or has timed out. The port has a
// single writeDone event, so two writes on one port must not overlap.
int16_t Write(void* context, const char* frame, int16_t length) {
    ComPort* port = static_cast<ComPort*>(context);
    if (length <= 0) return 0;
    EnterCriticalSection(&port->guard);
    ExpectEcho(&port->echo, frame, length);  // before the first character leaves
    LeaveCriticalSection(&port->guard);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = port->writeDone;
    ResetEvent(port->writeDone);
    DWORD written = 0;
    if (!WriteFile(port->file, frame, static_cast<DWORD>(length), &written, &overlapped)) {
        DWORD code = GetLastError();
        // Waits for completion, since frame and overlapped must stay valid until the system is
        // done with them.
        if (code != ERROR_IO_PENDING || !GetOverlappedResult(port->file, &overlapped, &written, TRUE)) {
            // ERROR_IO_PENDING only says that the write had started; the real reason comes from
            // the failed wait.
            if (code == ERROR_IO_PENDING) code = GetLastError();
            Report(port->name, "writing to the port failed", code);
            return static_cast<int16_t>(written);
        }
    }
    // The caller recognises an incomplete write by a count below length.
    return static_cast<int16_t>(written);
}

const ChannelKind comKind = {"COM port", &Serves, &Open, &Close, &Check, &Read, &Write, nullptr, nullptr};

}  // namespace

const ChannelKind& ComChannelKind() { return comKind; }

// Points at the one buffer all ports share, so a later report on any port replaces the text.
const char* ComLastError() { return lastError; }

}  // namespace hostemu
