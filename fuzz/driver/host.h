// The host side of the whole-driver fuzz target: the memory a host hands the
// driver, the calls it makes (only Driver, and the channel and clock of the
// host emulation), and the bookkeeping that checks the driver's side of the
// contract after every step.
//
// Rules checked (their names appear in a failure report):
// - "completed once": every request the driver admitted is completed once or
//   released once (flush, unit removal, cancel), never both, never twice;
// - "handed back": a request, once handed back, is never touched again (its
//   record and data are compared with a copy taken at that moment);
// - "inside its block": nothing is written outside the blocks the host
//   supplied (guard bytes after each block, the host's bytes in the port
//   record and the unit table) and a write's data is never changed;
// - "queues": each queue holds only requests the driver owns, each once, in
//   one queue of the port they were admitted to, and its count agrees;
// - "values": a successful read holds only values its answer carried;
// - "host interfaces": no queue, timer or channel call breaks the host's
//   rules, every trace names a known label and a buffer inside the record,
//   and no timer is left once every port is closed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fuzz/support/guarded.h"
#include "host/records.h"
#include "hostemu/memory_channel.h"

namespace fuzz {

constexpr int kHostPorts = 4;
constexpr size_t kSlotLimit = 96;
constexpr size_t kEndSlots = 2 * kHostPorts;  // the flush and close of every port at the end

enum class Owner { kHost, kDriver };

// One request record of the host, with its data block.
struct Slot {
    Guarded record;
    Guarded data;  // exactly the bytes the kind declares
    Guarded text;  // a text the data block points to (probe station), if any
    bool nullData = false;
    Owner owner = Owner::kHost;
    bool everSubmitted = false;
    int hostPort = -1;  // the port whose queues hold it while the driver owns it
    int writesAtSubmit = 0;
    std::vector<uint8_t> dataAtSubmit;
    std::vector<uint8_t> recordCopy;  // taken when it was handed back
    std::vector<uint8_t> dataCopy;
    unsigned queueWalk = 0;  // the latest queue check that found it queued
    unsigned submitted = 0;  // its place among all submissions
    RequestBlock* request() const { return record.as<RequestBlock>(); }
};

struct HostPort {
    Guarded record;                   // the PortRecord
    std::vector<Guarded> unitTables;  // every table handed over (kept to the end)
    int16_t unitCount = 0;
    bool open = false;
    bool everOpened = false;
    int16_t index = -1;  // the driver's index while open
    int16_t lastIndex = -1;
    hostemu::MemoryChannel* channel = nullptr;
    std::string stream;    // every character pushed into the channel
    size_t writeMark = 0;  // stream length at the latest write seen
    int writesSeen = 0;
    PortRecord* port() const { return record.as<PortRecord>(); }
};

// What the host's onComplete may do once, at the next completion.
enum class CompletionAction { kSubmitRead, kClose, kCloseAndOpenOther, kFlush, kRegisterUnit, kCount };

struct HostConfig {
    uint16_t retryLimit = 2;
    uint16_t transmitDelay = 0;
    int16_t responseTimeout = 1000;
    uint32_t polledReceive = 0;
    uint16_t keepWriteStatus = 0;
    int32_t initType = 1;
    int32_t maxBits = 256;
    int32_t initUnitAddress = 3;
    int32_t extraDebug = 0;
    bool keepRunningTimers = false;  // StartTimer leaves a running timer running
};

class Host {
public:
    Host();
    ~Host();
    void Begin(const HostConfig& config);
    // Flushes and closes every open port, then the final accounting.
    void End();

    // A new request record (every byte zero, onComplete the host's routine)
    // with a data block of dataBytes filled with fill; null when the pool is
    // used up.
    Slot* NewSlot(int8_t kind, int16_t port, size_t dataBytes, uint8_t fill);
    Slot* NewSlotWithoutData(int8_t kind, int16_t port);
    int SlotCount() const { return static_cast<int>(slots_.size()); }
    Slot& SlotAt(int i) { return slots_[static_cast<size_t>(i)]; }
    int32_t Submit(Slot* slot);
    // A request of that kind without a data block, when the pool has room.
    void SubmitPlain(int8_t kind, int16_t index);
    // Kind 7 with the record itself, as a host cancels.
    void Cancel(Slot* slot);

    // Ports.
    HostPort& Port(int h) { return ports_[h]; }
    // The driver index a host port is known by (its latest one).
    int16_t IndexOf(int h) const;
    int HostPortAt(int16_t index) const;  // -1 when no open port has that index
    // Kind 1 with this host port's memory. name: the channel to open.
    // nullBlock 1: no port record; 2: no unit table.
    void Open(int h, int16_t unitCount, const char* name, int nullBlock);
    // Driver with no request at all.
    void SubmitNothing();
    bool IsOpen(int16_t index) const { return HostPortAt(index) >= 0; }

    // The controller's side of the line.
    void Push(int h, const std::string& bytes);
    void Notify(int h);
    std::string LastFrame(int h) const;

    DriverInfoBlock* Info() const { return info_; }

    void ArmCompletionHook(CompletionAction action, int h, int other);

    // After every step.
    void AfterStep();

    static int32_t KALTRY_CALL OnComplete(RequestBlock* request);
    static int32_t KALTRY_CALL OnTrace(const char* text, const void* buffer, int16_t length);

private:
    Slot* SlotOf(const RequestBlock* request);
    void Completed(Slot* slot);
    void HandBack(Slot* slot);
    void SettleAfterCall(Slot* slot, int8_t kind, int16_t index);
    void Released(int h, int8_t kind, unsigned before);
    void Settle(Slot* slot, int8_t kind, int16_t index, int releasing, unsigned submitted);
    void SettleDeferred();
    void RunCompletionHook();
    void CheckValues(Slot* slot);
    void RefreshWrites(HostPort& port);
    void CheckQueues();
    void CheckHandedBack();
    void CheckMemory();
    void CheckOwnedBusy();

    std::vector<Slot> slots_;
    std::unordered_map<const RequestBlock*, size_t> index_;
    unsigned queueWalk_ = 0;
    unsigned submissions_ = 0;
    // A request submitted from onComplete to another port is carried out
    // once the driver has left the port lock; it is settled after the step.
    struct Deferred {
        Slot* slot;
        int8_t kind;
        int16_t index;
        int releasing;
        unsigned submitted;
    };
    std::vector<Deferred> deferred_;
    int completionDepth_ = 0;
    bool hookArmed_ = false;
    CompletionAction hookAction_ = CompletionAction::kSubmitRead;
    int hookPort_ = 0;
    int hookOther_ = 0;
    HostPort ports_[kHostPorts];
    DriverInfoBlock* info_ = nullptr;
    HostConfig config_;
    int completions_ = 0;
    size_t limit_ = kSlotLimit;
    bool verbose_;  // KALTRY_FUZZ_VERBOSE set: every call is printed
};

}  // namespace fuzz
