// The real-time host of the kaltry command: the driver library loaded
// through the host emulation, the timer thread and the tty channels
// (hostemu/posix), and requests that the caller waits for.
//
// A Session does what a SCADA host does at start-up (load the library,
// kind 0 with HostService, kind 16), opens ports with memory it owns
// (kind 1), registers units (kind 3) and hands the driver reads and
// writes. Each request lives in an Operation that the session allocates;
// its completion routine marks it done and wakes the waiters. Operations
// the caller stops waiting for stay owned by the driver, so the session
// keeps them until Stop, which flushes and closes every port, releases the
// serial-driver layer, closes the channels (joining their readers) and
// ends the timer thread before it frees anything.
//
// One Session at a time: the driver's state is process-wide.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/records.h"
#include "hostemu/loader.h"
#include "tool/register_ref.h"

namespace kaltry::tool {

constexpr int kOperationDataBytes = 640;  // the values of any read, the text of an information read
constexpr int kInfoTextBytes = KALTRY_TEXT_AREA_BYTES;
constexpr int kPortLimit = KALTRY_PORT_LIMIT;
constexpr int kStatisticsImageBytes = KALTRY_STATISTICS_BYTES;

class Session;

// A request and everything it points to, in one record. The RequestBlock
// comes first: the driver hands its address back to the completion
// routine, and the host may make the record longer than the driver uses.
struct Operation {
    RequestBlock request;
    Session* session;
    bool done;             // guarded by the session's mutex
    int completions;       // onComplete calls since the latest submission (guarded too)
    RequestBlock final;    // the request's fields when it completed
    uint32_t submittedMs;  // RealTimeNow() at submission
    uint32_t completedMs;
    UnitProbeBlock probe;
    char stationText[16];
    alignas(4) uint8_t data[kOperationDataBytes];
};

struct TraceEvent {
    int16_t port;
    const char* label;
    const char* bytes;
    int length;
    uint32_t ms;  // RealTimeNow()
};

using TraceHandler = std::function<void(const TraceEvent&)>;
// Told of every completion, after the operation is marked done: on the
// driver's thread, with the port's lock held.
using CompletionHandler = std::function<void(int16_t port)>;

struct SessionConfig {
    std::string libraryPath;
    std::string iniPath;         // "" for none; section [Kaltry]
    int responseTimeoutMs = -1;  // -1 keeps the driver's own
    int retryLimit = -1;
    int transmitDelayMs = -1;
    bool messagesToStderr = true;  // device messages and message boxes
    // Let the first frame after a port open go out at once (see OpenPort).
    bool settleFirstFrame = false;
    // The driver parameter BackToBack when iniPath does not set it: -1
    // leaves it unset, 0 or 1 sets it. forceBackToBack sets it whatever the
    // file says. interFrameGapMs is InterFrameGap, the same way.
    int backToBack = -1;
    bool forceBackToBack = false;
    int interFrameGapMs = -1;
};

// Why Start failed.
enum class StartFailure { kNone, kParameters, kLibrary, kSystem };

// The element limits of one register area (kind 9).
struct AreaLimits {
    int readLimit;
    int writeLimit;
};

// The statistics image of a port (kind 14), read by field.
struct PortStatistics {
    uint32_t timeouts;
    uint32_t retries;
    uint32_t counters[5];  // the five named counters, in order
    std::string names[5];  // their names, from the image's name pointers
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the library and initialises the driver. False with a message;
    // *why says what failed (a parameter file that is not understood is
    // kParameters: nothing of it is used).
    bool Start(const SessionConfig& config, std::string* error, StartFailure* why = nullptr);
    void Stop();
    bool Started() const { return library_.handle != nullptr; }

    DriverInfoBlock* Info() const { return info_; }
    // The longest a request should take: retries, time-outs and poll ticks
    // with room to spare.
    int WaitBoundMs() const;

    // Kind 1. Returns the status; *port is the index the driver chose.
    //
    // The driver starts the response timer at every port open, and keeps a
    // port from sending until that timer has expired once; each expiry
    // uses up a retry. With settleFirstFrame the session gives the open a
    // short time-out and a large retry budget in the information block,
    // waits (at most a second) for that first expiry, and then puts the
    // configured time-out and retries back, before any unit is registered.
    // The first frame then goes out at the first poll tick, with the full
    // retries, whatever the configured time-out. RegisterUnit likewise
    // keeps the registration's own start of the response timer from
    // expiring before the probe is on the line.
    int32_t OpenPort(const std::string& device, uint16_t settings, int16_t unitCount, int16_t* port);
    // Flush (kind 11), then close (kind 12).
    int32_t ClosePort(int16_t port);
    // Kind 12 alone: requests in flight stay with the driver.
    int32_t CloseOnly(int16_t port);
    int32_t FlushPort(int16_t port);
    bool PortOpen(int16_t port) const;

    // Kind 3: registers the station and waits for the probe. Returns the
    // probe's status (0: the unit answers); *unit is its index when the
    // registration found an entry (also when the probe failed), else -1.
    int32_t RegisterUnit(int16_t port, int station, int16_t* unit);

    // Kind 9 for the word area (D, 16-bit words) or the bit area (I).
    int32_t Limits(int16_t port, Area area, AreaLimits* limits);

    // Requests, not yet submitted. Bits are 0/1 values, one per bit.
    Operation* NewReadWords(int16_t port, int16_t unit, int32_t address, int count);
    Operation* NewReadBits(int16_t port, int16_t unit, int32_t address, int count);
    Operation* NewReadInfo(int16_t port, int16_t unit);
    Operation* NewWriteWords(int16_t port, int16_t unit, int32_t address, const std::vector<uint16_t>& values);
    Operation* NewWriteBits(int16_t port, int16_t unit, int32_t address, const std::vector<uint8_t>& bits);
    // Any other request: every field zero but kind and port.
    Operation* NewRequest(int8_t kind, int16_t port);

    // Hands a request to the driver; returns Driver's result.
    int32_t Submit(Operation* operation);
    // Hands several to the driver with no timer routine running between
    // them, so that small word requests for one station meet in one frame.
    void SubmitTogether(const std::vector<Operation*>& operations);
    // Waits end early, returning false, once Interrupt has been called.
    bool Wait(Operation* operation, int timeoutMs);
    // Whether the driver has completed it (read under the session's lock).
    bool Done(const Operation* operation) const;
    // How often the driver completed it since it was submitted (under the lock).
    int CompletionCount(const Operation* operation) const;
    bool WaitAll(const std::vector<Operation*>& operations, int timeoutMs);
    // Frees a completed operation; one still with the driver is kept until Stop.
    void Release(Operation* operation);
    // Kind 7: takes a request back from the driver before it completes.
    // True when the driver had it in a queue.
    bool Cancel(Operation* operation);

    // Ends every wait of the session now and from now on (for Ctrl-C);
    // may be called on any thread.
    void Interrupt();
    bool Interrupted() const;
    // Waits up to ms; false when interrupted first.
    bool Pause(int ms);

    // What a completed read holds.
    static std::vector<uint16_t> Words(const Operation& operation);
    static std::vector<uint8_t> Bits(const Operation& operation);
    static std::string InfoText(const Operation& operation);

    // Kind 14; `clear` restarts the counters after the copy.
    int32_t Statistics(int16_t port, bool clear, PortStatistics* statistics);
    // Kind 15 with the session's trace routine for that port; every call
    // goes to the handler (on the driver's threads, with the port's lock held).
    void SetTraceHandler(TraceHandler handler);
    int32_t HookTrace(int16_t port, uint8_t mode);
    // For a caller that waits for completions on a condition of its own
    // (the handler takes its lock to notify); an empty one ends it.
    void SetCompletionHandler(CompletionHandler handler);

    // The latest device message ("" when none) and the latest message box.
    std::string LastDeviceMessage() const;
    std::string LastMessageBox() const;

private:
    struct PortMemory;
    static int32_t KALTRY_CALL Completed(RequestBlock* request);
    template <int N>
    static int32_t KALTRY_CALL TraceThunk(const char* text, const void* buffer, int16_t length);
    static void DispatchTrace(int port, const char* text, const void* buffer, int16_t length);

    Operation* Allocate(int8_t kind, int16_t port);
    int32_t SubmitAndFinish(Operation* operation);  // for kinds that complete during the call
    // Waits (up to waitMs) until the port's response timer has expired more
    // than `expiries` times; returns the count.
    uint32_t SettleAfterOpen(PortMemory* memory, uint32_t expiries, int waitMs);
    void FreeAll();

    hostemu::DriverLibrary library_{};
    DriverInfoBlock* info_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable completed_;
    bool interrupted_ = false;  // guarded by mutex_
    SessionConfig config_;
    std::vector<std::unique_ptr<Operation>> operations_;
    std::unique_ptr<PortMemory> ports_[kPortLimit];
    std::vector<std::unique_ptr<PortMemory>> closedPorts_;  // kept until Stop
    TraceHandler traceHandler_;
    std::mutex traceMutex_;
    CompletionHandler completionHandler_;
    std::mutex completionMutex_;  // taken after the port's lock, never before the session's mutex
};

}  // namespace kaltry::tool
