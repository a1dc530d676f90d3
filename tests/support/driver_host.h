// DriverHost: the host side of a driver test, on the host emulation's
// virtual clock and in-memory channels.
//
// Usage (one DriverHost alive at a time; it is cheap, make one per test):
//
//   #include "support/driver_host.h"
//   using kaltry::test::DriverHost;
//
//   TEST(WordRead, AnswersTheHost) {
//       DriverHost host;                            // emulation reset, libkaltry.so loaded, kind 0 submitted
//       auto port = host.OpenPort("MEM1", 4);       // kind 1 on the in-memory channel "MEM1"
//       ASSERT_EQ(port.status, 0);
//       RequestBlock& probe = host.ProbeUnit(port.index, "1");   // kind 3, fixture-owned
//       uint16_t values[4] = {};
//       RequestBlock read = host.Request(4).Port(port.index).Unit(probe.unit)
//                               .Data(values).DataType(1).Count(4).Address(100);
//       host.Submit(read);
//       host.AdvanceClock(100);                      // the poll timer fires on this thread
//       std::vector<std::string> frames = host.Written(port.index);  // one entry per ChannelWrite
//       host.Delivered(port.index, answer);         // the controller's characters, then the receive routine
//       EXPECT_EQ(host.CompletionCount(read), 1);
//       EXPECT_EQ(host.LastCompletion(read).status, 0);
//   }
//
// What it does for a test:
// - Construction resets the whole host emulation (channels, timers and clock,
//   service log, recorder, parameters, serial-driver layer; with
//   KALTRY_TEST_RUNNING_TIMER_START=keep in the environment the clock's
//   StartTimer then leaves a running timer running), loads the driver
//   library through the loader (running its start-up step), and submits kind
//   0 with the HostService routine. DriverHostOptions changes each step: the
//   SerialDriversOpen result (0 makes the load refused), INI parameters
//   loaded before the load, whether kind 0 is submitted, the library path,
//   a step of the test's own before the load (arming host faults, say).
// - Request(kind) starts a request with every byte zero, port -1 for kind 1
//   and 0 otherwise, and onComplete set to the fixture's recorder; the chained
//   setters fill the rest. Submit(request) calls Driver.
// - Every completion is recorded (the request's fields at that moment, in
//   order, per request); OnCompletion hooks a lambda that runs inside
//   onComplete (on the completing thread) and gives onComplete's result. A
//   request completed twice without being submitted again in between is a
//   test failure.
// - TraceRoutineAddress() is a trace routine that records (label, bytes);
//   HookTrace(port, mode) submits kind 15 with it.
// - OpenPort(name, unitCount) adds an in-memory channel of that name (unless
//   told not to, so that the open fails for real), supplies zero-filled
//   PortRecord and unit-table memory owned by the fixture for its whole life,
//   submits kind 1 and returns the index the driver chose and the status.
// - AdvanceClock / FireDue / FireNext / RunUntilIdle drive the virtual clock;
//   timer routines run on the calling thread.
// - Delivered(port, bytes) pushes a controller's characters into the port's
//   channel and calls the installed receive routine; Written(port) returns
//   what the driver wrote, one entry per write. Channel(port) gives the
//   memory channel for faults (hostemu/memory_channel.h).
// - The rest of the emulation (service log, reports, message boxes, timer
//   table) is read through the hostemu headers directly; HostMisuse() sums
//   up calls that broke the host's rules (a test may assert it is empty).
// - The recorders allocate (they are the host's side, not the driver's).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/records.h"
#include "hostemu/loader.h"
#include "hostemu/memory_channel.h"

namespace kaltry {
namespace test {

struct DriverHostOptions {
    int32_t serialDriversResult = 1;  // SerialDriversOpen's answer at start-up (0: the load is refused)
    std::string parameters;           // INI text loaded before the load, e.g. "[Kaltry]\nMaxBits=64\n"
    bool initialise = true;           // submit kind 0 with HostService after the load
    std::string libraryPath;          // empty: the libkaltry.so of this build
    std::function<void()> beforeLoad;  // runs after the emulation's reset, before the first load
    bool refusalAllowed = false;       // a refused load is an outcome the test looks at, not a failure
};

// A request under construction: every byte zero until set.
class RequestBuilder {
public:
    RequestBuilder(int8_t kind, CompletionRoutine onComplete);
    RequestBuilder& Port(int16_t port);
    RequestBuilder& Unit(int16_t unit);
    RequestBuilder& Data(void* data);
    RequestBuilder& DataType(int8_t dataType);
    RequestBuilder& Width(int16_t width);
    RequestBuilder& RegType(int32_t regType);
    RequestBuilder& Address(int32_t address);
    RequestBuilder& Count(int16_t count);
    RequestBuilder& Status(int32_t status);
    RequestBuilder& HostError(uint16_t hostError);
    RequestBuilder& ErrorDetail(uint16_t errorDetail);
    RequestBuilder& Stamp(uint32_t stamp);
    RequestBuilder& OnComplete(CompletionRoutine routine);  // null: no completion routine
    RequestBlock Build() const { return request_; }
    operator RequestBlock() const { return request_; }

private:
    RequestBlock request_;
};

struct Completion {
    RequestBlock* request;  // the address the driver completed
    RequestBlock fields;    // the record as it was when onComplete ran
    int sequence;           // 0, 1, 2 ... over all completions
};

struct TraceRecord {
    std::string label;
    std::string bytes;  // the buffer passed, of the length passed
    int16_t length;
};

struct PortOptions {
    bool addMemoryChannel = true;  // false: no channel answers the name, ChannelOpen fails
    uint16_t channelSettings = 0;
    PortRecord* record = nullptr;  // reuse fixture memory of an earlier open (its units too)
};

struct OpenedPort {
    int16_t index;                     // the request's port after kind 1
    int32_t status;                    // the request's status after kind 1
    int32_t result;                    // Driver's result
    PortRecord* record;                // fixture-owned, zero-filled before the first open
    UnitEntry* units;                  // fixture-owned, unitCount entries
    int16_t unitCount;
    hostemu::MemoryChannel* channel;   // null when none was added
    RequestBlock request;              // the kind 1 request after the call
};

class DriverHost {
public:
    explicit DriverHost(const DriverHostOptions& options = DriverHostOptions());
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // The load.
    bool Loaded() const { return library_.handle != nullptr; }
    hostemu::LoadOutcome Outcome() const { return outcome_; }
    const char* LoadError() const { return library_.error; }
    // Unloads and loads again: a driver in its state after load. Submits kind
    // 0 again when the options say so. Returns whether it loaded.
    bool Reload();
    void Unload();

    // Requests.
    RequestBuilder Request(int8_t kind) const;
    int32_t Submit(RequestBlock& request);
    // A null address goes to Driver as it is (a host's mistake), untracked.
    int32_t Submit(RequestBlock* request);
    // Keeps a copy in fixture memory (stable for the fixture's life).
    RequestBlock& Keep(const RequestBlock& request);
    // Kind 16: the driver's information block (null when it gave none); the
    // host may write it, as a host can.
    DriverInfoBlock* InfoBlock();

    // Completions.
    std::vector<Completion> Completions() const;
    int CompletionCount() const;
    // Completions of the record at that address since it was last submitted
    // (a record submitted again, or a new record at the same address, starts
    // from 0).
    int CompletionCount(const RequestBlock& request) const;
    // The fields at the latest of those completions (zero-filled when none).
    RequestBlock LastCompletion(const RequestBlock& request) const;
    // The order in which requests were completed.
    std::vector<RequestBlock*> CompletionOrder() const;
    void ClearCompletions();
    void OnCompletion(std::function<int32_t(RequestBlock*)> hook);
    static CompletionRoutine CompletionRecorder();

    // Traces.
    static TraceRoutine TraceRoutineAddress();
    int32_t HookTrace(int16_t port, uint8_t mode);
    std::vector<TraceRecord> Traces() const;
    std::vector<std::string> TraceLabels() const;
    void ClearTraces();

    // Ports.
    OpenedPort OpenPort(const std::string& name, int16_t unitCount, const PortOptions& options = PortOptions());
    // Kind 12.
    int32_t ClosePort(int16_t port);
    // Kind 3 with a fixture-owned probe block whose address text is stationText.
    RequestBlock& ProbeUnit(int16_t port, const std::string& stationText);
    // The record of the latest open that chose that index.
    PortRecord* Record(int16_t port) const;
    // A zero-filled record owned by the fixture for a port a test opens
    // itself. Every record the fixture hands out has a port lock of its
    // own: records that shared one would make a test whose completion
    // waits for another thread's request fail by the heap's addresses.
    PortRecord* NewRecord();

    // The virtual clock.
    int AdvanceClock(uint32_t ms);
    int FireDue();
    bool FireNext();
    int RunUntilIdle(int limit = 1000);
    uint32_t Now() const;

    // Calls that broke a rule of the host's interfaces since the fixture was
    // made: a request appended while it sat in a queue, a timer id used after
    // its timer was deleted (or never created), a channel handle that is not
    // open. Empty when there were none, e.g. EXPECT_EQ(host.HostMisuse(), "").
    std::string HostMisuse() const;

    // The memory channel of an opened port (by the name it was opened with).
    hostemu::MemoryChannel* Channel(int16_t port) const;
    bool Delivered(int16_t port, const std::string& bytes);
    std::vector<std::string> Written(int16_t port) const;
    void ClearWritten(int16_t port);

private:
    struct PortMemory;
    struct Tracking {
        int sinceSubmit = 0;  // completions since the latest Submit of the record
        int latest = -1;      // index in completions_ of the latest of them
    };

    static int32_t KALTRY_CALL RecordCompletion(RequestBlock* request);
    static int32_t KALTRY_CALL RecordTrace(const char* text, const void* buffer, int16_t length);
    bool LoadNow();
    PortMemory* MemoryOf(const PortRecord* record) const;

    DriverHostOptions options_;
    std::string path_;
    hostemu::DriverLibrary library_;
    hostemu::LoadOutcome outcome_;

    mutable std::mutex mutex_;
    std::vector<Completion> completions_;
    std::map<const RequestBlock*, Tracking> tracking_;
    std::function<int32_t(RequestBlock*)> hook_;
    std::vector<TraceRecord> traces_;

    std::unique_ptr<PortMemory> MemoryWithItsOwnLock();

    std::vector<std::unique_ptr<PortMemory>> ports_;
    std::vector<std::unique_ptr<PortMemory>> passedOver_;  // shared a lock with one handed out
    std::map<int16_t, std::string> channelNames_;
    std::map<int16_t, PortRecord*> records_;
    std::deque<RequestBlock> kept_;
    std::deque<UnitProbeBlock> probeBlocks_;
    std::deque<std::string> probeTexts_;
};

}  // namespace test
}  // namespace kaltry
