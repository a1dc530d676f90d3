/*
 * Plays the host towards the driver: it builds request records and port memory, calls Driver, and
 * receives its completions and traces. Each Slot has an owner, which turns to the driver before a
 * call and back to the host in HandBack, where copies of the record and data are taken for later
 * comparison. Submit works out from the owner, busy and the queues what became of a request, and
 * puts off the verdict when it runs inside a completion. Begin must come first, AfterStep follows
 * each step, and End shuts the ports and does the last accounting.
 */
#include "fuzz/driver/host.h"

#include "fuzz/driver/host_parts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/driver/answers.h"
#include "fuzz/support/checks.h"
#include "fuzz/support/fail.h"
#include "host/region.h"
#include "host/status.h"
#include "hostemu/host_service.h"
#include "hostemu/parameters.h"
#include "hostemu/queues.h"
#include "hostemu/reset.h"
#include "hostemu/timer_table.h"
#include "hostemu/virtual_clock.h"

extern "C" int32_t KALTRY_CALL Driver(RequestBlock* request);

namespace fuzz {
namespace {

// The routines the driver calls are plain C routines; they find the host
// through this pointer.
Host* current = nullptr;

// OnTrace compares whole strings, so a label must match one of these exactly, including case.
const char* const kTraceLabels[] = {"Transmit",     "ReTransmit",   "OK RESPONSE",
                                    "Bad Response", "Raw Response", "Resp Message not complete"};

}  // namespace

// Slots never move: the driver holds their addresses.
Host::Host() : verbose_(std::getenv("KALTRY_FUZZ_VERBOSE") != nullptr) { slots_.reserve(kSlotLimit + kEndSlots); }

// Clears the pointer only if it is this host's own, so that destroying one host does not cut off
// another that has begun since.
Host::~Host() {
    if (current == this) current = nullptr;
}

// The pointer is set before anything is submitted, because a completion can arrive inside the
// Submit calls below and OnComplete fails when there is no current host.
void Host::Begin(const HostConfig& config) {
    current = this;
    config_ = config;
    hostemu::ResetHostEmulation();
    hostemu::SetRunningTimerStart(config.keepRunningTimers ? hostemu::RunningTimerStart::kKeepRunning
                                                           : hostemu::RunningTimerStart::kRestartPeriod);
    hostemu::SetParameter("Kaltry", "InitType", config.initType);
    hostemu::SetParameter("Kaltry", "MaxBits", config.maxBits);
    hostemu::SetParameter("Kaltry", "InitUnitAddress", config.initUnitAddress);
    hostemu::SetParameter("Kaltry", "ExtraDebug", config.extraDebug);

    // Kind 0 hands over the service routine, kind 16 gives the block the host
    // then configures (as a host may).
    Slot* init = NewSlot(kaltry::kKindInitialise, 0, 8, 0);
    HostServiceRoutine service = &HostService;
    std::memcpy(init->data.bytes(), &service, sizeof service);
    Submit(init);
    Slot* info = NewSlot(kaltry::kKindDriverInfo, 0, 4, 0);
    Submit(info);
    std::memcpy(&info_, info->data.bytes(), sizeof info_);
    if (info_ == nullptr) Fail("host interfaces", "kind 16 gave no information block");
    info_->retryLimit = config.retryLimit;
    info_->transmitDelay = config.transmitDelay;
    info_->responseTimeout = config.responseTimeout;
    info_->polledReceive = config.polledReceive;
    info_->keepWriteStatus = config.keepWriteStatus;

    for (int h = 0; h < kHostPorts; ++h) {
        HostPort& port = ports_[h];
        // CheckMemory compares the two areas filled below with kHostByte after every step, so a
        // stray write by the driver shows up even though it lies inside the record and touches no
        // guard byte.
        port.record = Guarded(sizeof(PortRecord), 0);
        // The host's own bytes in the record hold something of the host's.
        std::memset(port.port()->hostReserved, kHostByte, sizeof port.port()->hostReserved);
        std::memset(port.port()->statisticsRest, kHostByte, sizeof port.port()->statisticsRest);
        // Host port 2, for example, gets the channel name FZ2.
        char name[8] = {'F', 'Z', static_cast<char>('0' + h), '\0'};
        port.channel = hostemu::AddMemoryChannel(name);
    }
}

void Host::End() {
    // During the run NewSlot stops at 96 slots. The 8 added here are one flush and one close for
    // each of the 4 ports, so shutdown finds room even when the run has used up the pool.
    limit_ = kSlotLimit + kEndSlots;
    for (int h = 0; h < kHostPorts; ++h) {
        if (!ports_[h].open) continue;
        SubmitPlain(kaltry::kKindFlushPort, ports_[h].index);
        AfterStep();
        SubmitPlain(kaltry::kKindClosePort, ports_[h].index);
        AfterStep();
    }
    // Requests still owned by the driver sit in the queues of closed ports,
    // which close leaves to the host (CheckQueues has placed each).
    if (hostemu::LiveTimerCount() != 0) {
        Fail("host interfaces", "%d timers left after every port was closed", hostemu::LiveTimerCount());
    }
    CheckHandedBack();
    CheckMemory();
    // From here on a late completion or trace is reported by OnComplete or OnTrace instead of
    // reaching a finished host.
    current = nullptr;
    hostemu::ResetHostEmulation();
}

Slot* Host::NewSlot(int8_t kind, int16_t port, size_t dataBytes, uint8_t fill) {
    Slot* slot = NewSlotWithoutData(kind, port);
    if (slot == nullptr) return nullptr;
    slot->data = Guarded(dataBytes, fill);
    slot->nullData = false;
    slot->request()->data = slot->data.bytes();
    return slot;
}

Slot* Host::NewSlotWithoutData(int8_t kind, int16_t port) {
    // This limit also protects the addresses: limit_ is at most 96 + 8 = 104, the capacity
    // reserved in the constructor, so emplace_back does not reallocate and Slot pointers stay
    // valid. Raising one without the other would break that.
    if (slots_.size() >= limit_) return nullptr;
    slots_.emplace_back();
    Slot* slot = &slots_.back();
    slot->record = Guarded(sizeof(RequestBlock), 0);
    // Maps the record's address to the slot's position, which is how SlotOf recognises a request
    // the driver passes back, and how it tells that a pointer is no request of the host.
    index_[slot->request()] = slots_.size() - 1;
    RequestBlock* request = slot->request();
    request->kind = kind;
    request->port = port;
    request->onComplete = &OnComplete;
    slot->nullData = true;
    return slot;
}

void Host::SubmitPlain(int8_t kind, int16_t index) {
    Slot* slot = NewSlotWithoutData(kind, index);
    if (slot != nullptr) Submit(slot);
}

// A closed port gives the index it last had and one never opened gives h itself, so a caller can
// still aim requests at ports that are not open.
int16_t Host::IndexOf(int h) const {
    const HostPort& port = ports_[h];
    if (port.open) return port.index;
    return port.lastIndex >= 0 ? port.lastIndex : static_cast<int16_t>(h);
}

// Closed ports are passed over, so a stale index finds nothing until an open port holds it again.
int Host::HostPortAt(int16_t index) const {
    for (int h = 0; h < kHostPorts; ++h) {
        if (ports_[h].open && ports_[h].index == index) return h;
    }
    return -1;
}

Slot* Host::SlotOf(const RequestBlock* request) {
    auto found = index_.find(request);
    return found != index_.end() ? &slots_[found->second] : nullptr;
}

// Ownership passes to the driver before the call, because OnComplete may run inside Driver and
// accepts only a slot the driver owns. Everything the later checks compare with (port, write
// count, data) is recorded before the call too, while it still shows the state at submission.
int32_t Host::Submit(Slot* slot) {
    RequestBlock* request = slot->request();
    int8_t kind = request->kind;
    int16_t index = request->port;
    // A slot marked nullData goes out with a null pointer even if it has a data block.
    if (slot->nullData) request->data = nullptr;
    slot->owner = Owner::kDriver;
    slot->everSubmitted = true;
    slot->submitted = ++submissions_;
    // Only admitted kinds belong to a port. The others keep -1, so Released and the value check
    // pass them over.
    slot->hostPort = Admitted(kind) ? HostPortAt(index) : -1;
    if (slot->hostPort >= 0) {
        HostPort& port = ports_[slot->hostPort];
        RefreshWrites(port);
        // The baseline for CheckValues: if 3 writes were seen by now, a success counts as fresh
        // only after a fourth.
        slot->writesAtSubmit = port.writesSeen;
    }
    // Serves twice: to show that a write's data did not change, and as the earlier contents when
    // the result of a bit read is worked out.
    slot->dataAtSubmit = Copy(slot->data);
    bool releases = kind == kaltry::kKindRemoveUnit || kind == kaltry::kKindFlushPort || kind == kaltry::kKindClosePort;
    // Looked up before the call, since a request submitted from a completion inside it can close
    // the port and clear its index.
    int releasing = releases ? HostPortAt(index) : -1;
    if (verbose_) std::fprintf(stderr, "submit kind %d port %d\n", kind, index);
    int32_t result = Driver(request);
    if (verbose_) std::fprintf(stderr, "  -> result %d status %d busy %d\n", result, request->status, request->busy);
    bool carriedOut =
        slot->owner == Owner::kHost || request->busy == 0 || (Admitted(kind) && hostemu::QueueOf(request) != nullptr);
    // Inside a completion the driver may not have got to this request yet. Settling it now would
    // hand it back and copy a record the driver has still to write, and CheckHandedBack would then
    // report that write as a change.
    if (completionDepth_ > 0 && !carriedOut) {
        deferred_.push_back(Deferred{slot, kind, index, releasing, slot->submitted});
        return result;
    }
    Settle(slot, kind, index, releasing, slot->submitted);
    return result;
}

void Host::Settle(Slot* slot, int8_t kind, int16_t index, int releasing, unsigned submitted) {
    RequestBlock* request = slot->request();
    if (releasing >= 0) Released(releasing, kind, submitted);
    // Only a close that succeeded ends the port's use. After a refused one the port keeps its
    // index and stays open.
    if (kind == kaltry::kKindClosePort && releasing >= 0 && request->status == 0) {
        ports_[releasing].open = false;
        ports_[releasing].index = -1;
    }
    SettleAfterCall(slot, kind, index);
}

void Host::SettleDeferred() {
    std::vector<Deferred> deferred;
    deferred.swap(deferred_);
    for (const Deferred& d : deferred) {
        // An admitted request may rightly still be busy in a queue, so only the other kinds are
        // faulted for not having been carried out by the end of the step.
        if (d.slot->owner == Owner::kDriver && d.slot->request()->busy == 1 && !Admitted(d.kind)) {
            Fail("completed once", "kind %d submitted from onComplete was never carried out", d.kind);
        }
        // An admitted request belongs to the port it was carried out on.
        if (Admitted(d.kind) && d.slot->owner == Owner::kDriver) d.slot->hostPort = HostPortAt(d.index);
        Settle(d.slot, d.kind, d.index, d.releasing, d.submitted);
    }
}

// A flush or a unit removal hands every queued request of the port back
// with busy 0 and host error 8194, without a completion; a close may do the
// same or leave them queued.
void Host::Released(int h, int8_t kind, unsigned before) {
    // With a flush numbered 7, a request numbered 5 is examined and one numbered 9 is passed over.
    for (Slot& slot : slots_) {
        // Requests submitted from onComplete during the call are not its.
        if (slot.owner != Owner::kDriver || slot.hostPort != h || slot.submitted > before) continue;
        RequestBlock* request = slot.request();
        if (request->busy != 0) {
            // A request that a close leaves queued stays with the driver and keeps its hostPort,
            // so CheckQueues still expects to find it in that port's queues.
            if (kind != kaltry::kKindClosePort) {
                Fail("completed once", "kind %d left a request of its port queued", kind);
            }
            continue;
        }
        if (request->hostError != kaltry::kHostErrorReleased) {
            Fail("completed once", "released with host error %u", request->hostError);
        }
        HandBack(&slot);
    }
}

void Host::SettleAfterCall(Slot* slot, int8_t kind, int16_t index) {
    RequestBlock* request = slot->request();
    if (kind == kaltry::kKindOpenPort) return;  // Open settles it
    if (slot->owner == Owner::kHost) return;    // completed during the call
    if (Admitted(kind) && request->busy == 1) {
        if (slot->hostPort < 0) {
            Fail("completed once", "kind %d for port %d, which is not open, was kept by the driver", kind, index);
        }
        return;  // queued: the driver owns it
    }
    // Every other kind is the host's again when Driver returns, completed or
    // not (kinds 2, 7, 8, 15, 18, 19, 22 are not completed).
    HandBack(slot);
}

// Reuses the request's own record and changes only its kind, so the driver can find it in a queue
// by its address. Whether it was queued has to be remembered first, because the owner is
// overwritten before the call. A queued request must be removed without a completion; one already
// handed back must not be found.
void Host::Cancel(Slot* slot) {
    RequestBlock* request = slot->request();
    bool queued = slot->owner == Owner::kDriver;
    int hostPort = slot->hostPort;
    request->kind = kaltry::kKindCancel;
    // Needed even for a request already handed back, since the driver may complete a refused
    // cancel and OnComplete rejects a slot the host owns.
    slot->owner = Owner::kDriver;
    slot->hostPort = -1;
    int32_t result = Driver(request);
    if (slot->owner == Owner::kHost) {
        if (queued) Fail("completed once", "a queued request was completed by its own cancel");
        return;  // a cancel refused for its port is completed
    }
    if (request->busy != 0) Fail("completed once", "cancel left busy at %d", request->busy);
    // Only the low byte of the result counts: 0x0100 means not removed, 0x0101 means removed.
    bool removed = (result & 0xFF) != 0;
    if (queued && !removed) {
        Fail("completed once", "cancel did not find a request queued on open port %d (host port %d)", request->port,
             hostPort);
    }
    if (!queued && removed) Fail("queues", "cancel removed a request the driver had handed back");
    HandBack(slot);
}

// The copies become the reference for CheckHandedBack, so this must come after the last permitted
// change to the record and data. If the host alters a returned request, it must submit it again
// before the next AfterStep.
void Host::HandBack(Slot* slot) {
    slot->owner = Owner::kHost;
    slot->hostPort = -1;
    slot->recordCopy = Copy(slot->record);
    slot->dataCopy = Copy(slot->data);
}

// The checks come before HandBack because it resets hostPort, which CheckValues uses to pick the
// port.
void Host::Completed(Slot* slot) {
    RequestBlock* request = slot->request();
    if (request->busy != 0) Fail("completed once", "completed with busy %d", request->busy);
    // Both must be zero or both nonzero: status 0 with host error 8194 fails, and so does a
    // nonzero status with host error 0.
    if ((request->status == 0) != (request->hostError == 0)) {
        Fail("completed once", "status %d completed with host error %u", request->status, request->hostError);
    }
    if (request->errorDetail != 0) Fail("completed once", "error detail %u", request->errorDetail);
    int8_t kind = request->kind;
    if ((kind == kaltry::kKindWrite || kind == kaltry::kKindWriteSecond) && !Same(slot->data, slot->dataAtSubmit)) {
        Fail("inside its block", "the data of a write changed");
    }
    if (request->status == 0 && slot->hostPort >= 0 && !slot->nullData) CheckValues(slot);
    ++completions_;
    HandBack(slot);
}

int32_t KALTRY_CALL Host::OnComplete(RequestBlock* request) {
    Host* host = current;
    if (host == nullptr) Fail("completed once", "a completion after the run ended");
    Slot* slot = host->SlotOf(request);
    if (slot == nullptr) Fail("completed once", "completion of %p, which is no request of the host", (void*)request);
    // The first completion made the host the owner, so a second one for the same submission is
    // caught here.
    if (slot->owner != Owner::kDriver) {
        Fail("completed once", "kind %d (status %d) completed after it was handed back", request->kind,
             request->status);
    }
    if (host->verbose_) std::fprintf(stderr, "  completed kind %d status %d\n", request->kind, request->status);
    int8_t kind = request->kind;
    host->Completed(slot);
    // The completion of an exchange, or of a refused admission.
    if (host->hookArmed_ && Admitted(kind)) host->RunCompletionHook();
    return 0;
}

int32_t KALTRY_CALL Host::OnTrace(const char* text, const void* buffer, int16_t length) {
    Host* host = current;
    if (host == nullptr) Fail("host interfaces", "a trace after the run ended");
    // The text pointer is only looked up as an address, not read as a record. A match means the
    // driver passed a request where a label belongs.
    if (host->SlotOf(reinterpret_cast<const RequestBlock*>(text)) != nullptr) {
        Fail("host interfaces", "the trace routine was called as a completion routine");
    }
    bool known = false;
    // A null text matches no label and is therefore reported as unknown.
    for (const char* label : kTraceLabels) known = known || (text != nullptr && std::strcmp(text, label) == 0);
    if (!known) Fail("host interfaces", "trace with an unknown label");
    if (length < 0) Fail("host interfaces", "trace \"%s\" with length %d", text, length);
    if (length == 0) return 0;
    const char* bytes = static_cast<const char*>(buffer);
    for (const HostPort& port : host->ports_) {
        const PortRecord* record = port.port();
        for (const char* area : {record->txBuffer, record->rxBuffer}) {
            // The whole range must lie in one buffer. It may end exactly at the buffer's end, but
            // a trace of 2 bytes that starts at the last byte fails.
            if (bytes >= area && bytes + length <= area + kPortBufferBytes) return 0;
        }
    }
    Fail("host interfaces", "trace \"%s\" of %d bytes outside the port's buffers", text, length);
}

void Host::SubmitNothing() {
    int32_t result = Driver(nullptr);
    if (result == 0) Fail("host interfaces", "Driver without a request answered 0");
}

void Host::Open(int h, int16_t unitCount, const char* name, int nullBlock) {
    HostPort& port = ports_[h];
    size_t nameBytes = std::strlen(name) + 1;
    // The block ends right after the name's NUL, so reading or writing further leaves the block.
    // The name FZ1 takes 4 bytes after the fixed part.
    Slot* slot = NewSlot(kaltry::kKindOpenPort, -1, offsetof(PortOpenBlock, portName) + nameBytes, 0);
    if (slot == nullptr) return;
    // A negative count gives an empty table, while the open block below still carries the negative
    // value to the driver.
    size_t entries = unitCount > 0 ? static_cast<size_t>(unitCount) : 0;
    // Each open gets a new table and the earlier ones stay allocated, so a late write through an
    // old pointer still lands in memory that CheckMemory examines.
    port.unitTables.emplace_back(entries * sizeof(UnitEntry), 0);
    UnitEntry* units = port.unitTables.back().as<UnitEntry>();
    for (size_t i = 0; i < entries; ++i) std::memset(units[i].reserved, kHostByte, sizeof units[i].reserved);
    PortOpenBlock* block = slot->data.as<PortOpenBlock>();
    block->unitCount = unitCount;
    block->portRecord = nullBlock == 1 ? nullptr : port.port();
    block->unitTable = nullBlock == 2 ? nullptr : units;
    std::memcpy(block->portName, name, nameBytes);
    Submit(slot);
    RequestBlock* request = slot->request();
    // SettleAfterCall leaves kind 1 alone, so this is where an open that did not complete within
    // the call is noticed.
    if (slot->owner != Owner::kHost) Fail("completed once", "kind 1 was not completed");
    if (request->status != 0) return;
    // A missing unit table is acceptable when there are no units to put in it.
    if (nullBlock == 1 || (nullBlock == 2 && unitCount > 0))
        Fail("inside its block", "an open without its blocks succeeded");
    if (request->port < 0 || request->port >= 32) Fail("host interfaces", "open gave index %d", request->port);
    // Two open ports with one index would make HostPortAt credit requests to the wrong port.
    int other = HostPortAt(request->port);
    if (other >= 0) Fail("host interfaces", "open gave index %d, which port %d holds", request->port, other);
    port.open = true;
    port.everOpened = true;
    port.index = request->port;
    port.lastIndex = request->port;
    port.unitCount = unitCount;
}

void Host::Push(int h, const std::string& bytes) {
    HostPort& port = ports_[h];
    if (verbose_) std::fprintf(stderr, "push %zu characters to host port %d\n", bytes.size(), h);
    int before = hostemu::MemoryPending(port.channel);
    hostemu::MemoryPush(port.channel, bytes);
    int kept = hostemu::MemoryPending(port.channel) - before;
    // Records only what the channel accepted, since CheckValues takes the stream length less the
    // pending count as what the driver has read. If 10 characters wait, 8 are pushed and 15 then
    // wait, only the first 5 are appended.
    port.stream.append(bytes, 0, kept > 0 ? static_cast<size_t>(kept) : 0);
}

void Host::Notify(int h) { hostemu::MemoryNotify(ports_[h].channel); }

std::string Host::LastFrame(int h) const {
    std::vector<std::string> writes = hostemu::MemoryWrites(ports_[h].channel);
    return writes.empty() ? std::string() : writes.back();
}

// Several writes since the last look move the mark once, to the present end of the stream. This
// must therefore run between a write and the next push, or the pushed characters would count as
// sent before the frame.
void Host::RefreshWrites(HostPort& port) {
    int writes = hostemu::MemoryStats(port.channel).writes;
    if (writes != port.writesSeen) {
        port.writesSeen = writes;
        port.writeMark = port.stream.size();
    }
}

}  // namespace fuzz
