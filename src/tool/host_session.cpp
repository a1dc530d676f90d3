#include "tool/host_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "hostemu/channels.h"
#include "hostemu/host_service.h"
#include "hostemu/parameters.h"
#include "hostemu/realtime_clock.h"
#include "hostemu/recorder.h"
#include "tool/driver_parameters.h"
#include "tool/line_kind.h"

namespace kaltry::tool {
namespace {

// Request kinds the session submits.
constexpr int8_t kKindInitialise = KALTRY_KIND_INITIALISE;
constexpr int8_t kKindOpen = KALTRY_KIND_OPEN_PORT;
constexpr int8_t kKindProbe = KALTRY_KIND_UNIT_PROBE;
constexpr int8_t kKindRead = KALTRY_KIND_READ;
constexpr int8_t kKindWrite = KALTRY_KIND_WRITE;
constexpr int8_t kKindFlush = KALTRY_KIND_FLUSH_PORT;
constexpr int8_t kKindClose = KALTRY_KIND_CLOSE_PORT;
constexpr int8_t kKindStatistics = KALTRY_KIND_STATISTICS;
constexpr int8_t kKindTrace = KALTRY_KIND_TRACE_HOOK;
constexpr int8_t kKindInfo = KALTRY_KIND_DRIVER_INFO;
constexpr int8_t kKindRelease = KALTRY_KIND_RELEASE_SERIAL;

constexpr int8_t kBits = KALTRY_DATA_BITS;
constexpr int8_t kWords = KALTRY_DATA_WORDS;
constexpr int8_t kText = KALTRY_DATA_TEXT;

// Rows of the driver's register-type table: "D", "I", "S".
constexpr int32_t kRegWords = KALTRY_REGTYPE_WORDS;
constexpr int32_t kRegBits = KALTRY_REGTYPE_BITS;
constexpr int32_t kRegText = KALTRY_REGTYPE_TEXT;

constexpr int8_t kKindCancel = KALTRY_KIND_CANCEL;
constexpr int8_t kKindLimits = KALTRY_KIND_REGISTER_LIMITS;

constexpr int kPollPeriodMs = 100;

// The settle after a port open: its short time-out, a retry budget that
// lasts well past the wait for the first expiry (the low byte must stay
// positive as a signed number), and how long to wait for that expiry.
constexpr int16_t kSettleTimeoutMs = 4;
constexpr uint16_t kSettleRetries = 120;
constexpr int kSettleWaitMs = 1000;
// This is 16 ms, four periods of the short time-out, so the expiry still pending has time to
// arrive.
constexpr int kSettleTailMs = 4 * kSettleTimeoutMs;
// The response time-out in force while a unit is registered: registration
// starts the response timer, and an expiry before the probe has gone out
// (at the next poll tick) would use up a retry.
constexpr int16_t kRegistrationTimeoutMs = 30000;

// How a read or write names the registers it moves: the data type, the
// width of one element and the row of the register-type table.
struct AreaForm {
    int8_t dataType;
    int16_t width;
    int32_t regType;
};

constexpr AreaForm kWordArea{kWords, 16, kRegWords};
constexpr AreaForm kBitArea{kBits, 1, kRegBits};
// The whole text counts as one element, so NewReadInfo asks for a count of 1.
constexpr AreaForm kTextArea{kText, kInfoTextBytes, kRegText};

// Points a read or write at the operation's own data and names its area.
void NameArea(Operation* operation, int16_t unit, const AreaForm& form, int32_t address, size_t count) {
    RequestBlock& request = operation->request;
    request.unit = unit;
    request.data = operation->data;
    request.dataType = form.dataType;
    request.width = form.width;
    request.regType = form.regType;
    request.address = address;
    // The request holds a signed 16-bit count, so a number above 32767 would not survive this
    // cast.
    request.count = static_cast<int16_t>(count);
}

// The one session whose trace routines and messages are live.
Session* current = nullptr;
// Guards the two strings below, which the sinks write and the Last... methods copy. It is released
// before printing, so slow output does not hold up a reader.
std::mutex messageMutex;
std::string lastDeviceMessage;
std::string lastBox;
bool messagesToStderr = true;

void OnDeviceMessage(const char* text, void*) {
    {
        std::lock_guard<std::mutex> hold(messageMutex);
        lastDeviceMessage = text;
    }
    if (messagesToStderr) std::fprintf(stderr, "kaltry: %s\n", text);
}

void OnMessageBox(const char* text, const char* caption, void*) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    {
        std::lock_guard<std::mutex> hold(messageMutex);
        lastBox = line;
    }
    if (messagesToStderr) std::fprintf(stderr, "kaltry: driver message (%s): %s\n", caption, line.c_str());
}

#pragma pack(push, 1)
// Packed because the driver reads the block by fixed offsets: with 8-byte pointers it takes 12
// bytes, where ordinary alignment would pad it to 16.
struct InitialiseBlock {
    HostServiceRoutine routine;
    uint32_t unused;
};
#pragma pack(pop)

// The section the driver reads its parameters from.
constexpr char kParameterSection[] = "Kaltry";

// After the parameter file: BackToBack and InterFrameGap as the command
// asks for them, unless the file sets them and the command does not
// insist. What the session set is taken out again at Stop, so that a later
// session in the process reads only its own.
bool backToBackSet = false;
bool interFrameGapSet = false;

bool SetSendingParameter(const char* key, int value, bool force) {
    if (value < 0) return false;
    int32_t inFile = 0;
    if (!force && hostemu::FindParameter(kParameterSection, key, &inFile)) return false;
    return hostemu::SetParameter(kParameterSection, key, value);
}

void SetBackToBack(const SessionConfig& config) {
    backToBackSet = SetSendingParameter("BackToBack", config.backToBack, config.forceBackToBack);
    interFrameGapSet = SetSendingParameter("InterFrameGap", config.interFrameGapMs, config.forceBackToBack);
}

void TakeBackToBackBack() {
    if (backToBackSet) hostemu::ClearParameter(kParameterSection, "BackToBack");
    if (interFrameGapSet) hostemu::ClearParameter(kParameterSection, "InterFrameGap");
    backToBackSet = false;
    interFrameGapSet = false;
}

}  // namespace

// The open request gives the driver the addresses of the record and the unit table, so both must
// stay where they are while the port is in use. Moving the owning pointer between lists does not
// move them.
struct Session::PortMemory {
    PortRecord record;
    std::vector<UnitEntry> units;
    std::vector<uint8_t> openBlock;
    bool open;
};

Session::Session() = default;

Session::~Session() { Stop(); }

// What dlerror said, without the words and the path the message has already.
std::string LoadReason(const std::string& path, std::string reason) {
    for (const std::string& prefix : {std::string("cannot load the driver library: "), path + ": "}) {
        if (reason.compare(0, prefix.size(), prefix) == 0) reason = reason.substr(prefix.size());
    }
    return reason;
}

bool Session::Start(const SessionConfig& config, std::string* error, StartFailure* why) {
    StartFailure ignored = StartFailure::kNone;
    if (why == nullptr) why = &ignored;
    *why = StartFailure::kSystem;
    if (Started()) return true;
    config_ = config;
    if (current != nullptr) {
        *error = "another session is running in this process";
        return false;
    }
    messagesToStderr = config.messagesToStderr;
    SetLineMessageSink(&OnDeviceMessage, nullptr);
    hostemu::SetMessageBoxSink(&OnMessageBox, nullptr);
    if (!RegisterLineChannelKind(error)) return false;
    hostemu::SelectServiceBackend(&hostemu::RealTimeClockBackend());
    if (!config.iniPath.empty()) {
        hostemu::ParameterLoad load{};
        if (!hostemu::LoadParametersFromFile(config.iniPath.c_str(), &load)) {
            *error = "cannot read the parameter file '" + config.iniPath + "' (--ini): check its name";
            *why = StartFailure::kParameters;
            return false;
        }
        if (load.badLines > 0) {
            // A host that skipped the line would run with settings the
            // user did not mean: nothing of the file is used.
            hostemu::ClearParameters();
            *error = config.iniPath + " line " + std::to_string(load.firstBadLine) + " is not understood (" +
                     std::to_string(load.badLines) +
                     " line(s) in all): write sections as [Kaltry] and settings as Key = value";
            *why = StartFailure::kParameters;
            return false;
        }
        std::vector<std::string> warnings;
        bool usable = CheckDriverParameters(config.iniPath, &warnings, error);
        for (const std::string& warning : warnings) {
            if (messagesToStderr) std::fprintf(stderr, "kaltry: warning: %s\n", warning.c_str());
        }
        if (!usable) {
            hostemu::ClearParameters();
            *why = StartFailure::kParameters;
            return false;
        }
    }
    SetBackToBack(config);
    hostemu::LoadOutcome outcome = hostemu::LoadDriverLibrary(config.libraryPath.c_str(), &library_);
    if (outcome != hostemu::LoadOutcome::kLoaded) {
        *error = "cannot load the driver library '" + config.libraryPath +
                 "': " + LoadReason(config.libraryPath, library_.error);
        library_ = hostemu::DriverLibrary{};
        *why = StartFailure::kLibrary;
        return false;
    }
    current = this;

    InitialiseBlock initialise = {&HostService, 0};
    Operation* start = Allocate(kKindInitialise, 0);
    start->request.data = &initialise;
    SubmitAndFinish(start);
    Release(start);

    DriverInfoBlock* block = nullptr;
    Operation* info = Allocate(kKindInfo, 0);
    info->request.data = &block;
    SubmitAndFinish(info);
    Release(info);
    if (block == nullptr) {
        *error = "the driver gave no information block";
        Stop();
        return false;
    }
    info_ = block;
    // A host may set the exchange timing in the block it was given.
    if (config.responseTimeoutMs >= 0) info_->responseTimeout = static_cast<int16_t>(config.responseTimeoutMs);
    if (config.retryLimit >= 0) info_->retryLimit = static_cast<uint16_t>(config.retryLimit);
    if (config.transmitDelayMs >= 0) info_->transmitDelay = static_cast<uint16_t>(config.transmitDelayMs);
    *why = StartFailure::kNone;
    return true;
}

void Session::Stop() {
    TakeBackToBackBack();
    if (!Started()) {
        FreeAll();
        return;
    }
    for (int16_t port = 0; port < kPortLimit; ++port) {
        if (PortOpen(port)) ClosePort(port);
    }
    Operation* release = Allocate(kKindRelease, 0);
    library_.driver(&release->request);
    // Nothing of the driver runs once the readers and the timer thread end.
    hostemu::CloseAllChannels();
    hostemu::StopRealTimeClock();
    FreeAll();
    hostemu::UnloadDriverLibrary(&library_);
    library_ = hostemu::DriverLibrary{};
    info_ = nullptr;
    hostemu::SelectServiceBackend(nullptr);
    ResetLineMessages();
    hostemu::SetMessageBoxSink(nullptr, nullptr);
    current = nullptr;
}

void Session::FreeAll() {
    std::lock_guard<std::mutex> hold(mutex_);
    operations_.clear();
    for (auto& port : ports_) port.reset();
    closedPorts_.clear();
}

int Session::WaitBoundMs() const {
    int timeout = info_ != nullptr ? info_->responseTimeout : 1000;
    int delay = info_ != nullptr ? static_cast<int16_t>(info_->transmitDelay) : 0;
    // Only the low byte counts, read as a signed number: 120 stays 120, while 0xFF becomes -1 and
    // is raised to 0 below.
    int retries = info_ != nullptr ? static_cast<int8_t>(info_->retryLimit & 0xFF) : 2;
    if (timeout < 0) timeout = 0;
    if (delay < 0) delay = 0;
    if (retries < 0) retries = 0;
    // The first transmission may wait for the time-out that follows a unit
    // registration; every transmission waits up to a poll tick.
    return (retries + 2) * (timeout + kPollPeriodMs + delay) + 3000;
}

Operation* Session::Allocate(int8_t kind, int16_t port) {
    std::unique_ptr<Operation> operation(new Operation());
    // Fields that no caller sets reach the driver as zero, and the data buffer starts empty, which
    // NewWriteBits relies on. Operation must stay a plain structure: a member such as a string
    // would be destroyed by this.
    std::memset(static_cast<void*>(operation.get()), 0, sizeof(Operation));
    operation->session = this;
    operation->request.kind = kind;
    operation->request.port = port;
    operation->request.onComplete = &Session::Completed;
    Operation* raw = operation.get();
    std::lock_guard<std::mutex> hold(mutex_);
    // The list owns the operation through a pointer, so the address handed out stays valid as the
    // list grows, until Release or FreeAll.
    operations_.push_back(std::move(operation));
    return raw;
}

Operation* Session::NewRequest(int8_t kind, int16_t port) { return Allocate(kind, port); }

int32_t KALTRY_CALL Session::Completed(RequestBlock* request) {
    Operation* operation = reinterpret_cast<Operation*>(request);
    Session* session = operation->session;
    {
        std::lock_guard<std::mutex> hold(session->mutex_);
        operation->final = *request;
        operation->completedMs = hostemu::RealTimeNow();
        operation->done = true;
        ++operation->completions;
        session->completed_.notify_all();
    }
    std::lock_guard<std::mutex> hold(session->completionMutex_);
    if (session->completionHandler_) session->completionHandler_(request->port);
    return 0;
}

int32_t Session::Submit(Operation* operation) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The state is reset before the driver is called, because the request may complete inside
        // that call and a later reset would lose the completion. The lock is released first, since
        // Completed takes it too.
        operation->done = false;
        operation->completions = 0;
        operation->submittedMs = hostemu::RealTimeNow();
    }
    return library_.driver(&operation->request);
}

void Session::SubmitTogether(const std::vector<Operation*>& operations) {
    // While the timers are held, no poll tick can run between the submissions, so the next tick
    // finds all the requests queued and can group them into one frame.
    hostemu::TimerHold hold;
    for (Operation* operation : operations) Submit(operation);
}

// Meant for the kinds the driver completes before its routine returns: there is no wait here, and
// callers read `final` straight afterwards. A read, a write or a unit probe needs Wait instead.
int32_t Session::SubmitAndFinish(Operation* operation) {
    int32_t result = Submit(operation);
    return result;
}

bool Session::Wait(Operation* operation, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition is tested before sleeping, so a completion that came earlier is not missed.
    // After an interrupt or a time-out the result is false and the driver may still hold the
    // request.
    completed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return operation->done || interrupted_; });
    return operation->done;
}

void Session::Interrupt() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Nothing here clears the flag: later waits for unfinished requests then end at once.
    interrupted_ = true;
    completed_.notify_all();
}

bool Session::Interrupted() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return interrupted_;
}

bool Session::Pause(int ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    // True means the full time passed; an interrupt cuts the pause short and gives false.
    return !completed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return interrupted_; });
}

bool Session::Done(const Operation* operation) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return operation->done;
}

int Session::CompletionCount(const Operation* operation) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return operation->completions;
}

bool Session::WaitAll(const std::vector<Operation*>& operations, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    auto all = [&] {
        return std::all_of(operations.begin(), operations.end(), [](const Operation* op) { return op->done; });
    };
    // One time limit covers the whole list, not each request. An empty list counts as finished at
    // once.
    completed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return all() || interrupted_; });
    return all();
}

bool Session::Cancel(Operation* operation) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (operation->done) return false;
    }
    // The request itself, resubmitted with kind 7; the driver clears busy
    // and does not complete it.
    int8_t kind = operation->request.kind;
    // The driver recognises the request by its block, so the same block goes in with another kind.
    // The kind is put back afterwards so that the operation still describes its own request.
    operation->request.kind = kKindCancel;
    int32_t result = library_.driver(&operation->request);
    operation->request.kind = kind;
    std::lock_guard<std::mutex> hold(mutex_);
    // Only the low byte of the answer counts, so 0x0100 means not removed.
    bool removed = (result & 0xFF) != 0;
    // No completion will follow, so the operation is marked here to let waiters and Release go on.
    // `completions` stays as it was, which tells a cancelled request from a completed one.
    if (removed) operation->done = true;
    return removed;
}

// Frees the operation, so callers copy what they need from `final` and `data` first. One that is
// kept stays in the list until FreeAll.
void Session::Release(Operation* operation) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A request the driver still holds (not completed, still busy) stays.
    if (!operation->done && operation->request.busy != 0) return;
    for (auto it = operations_.begin(); it != operations_.end(); ++it) {
        if (it->get() == operation) {
            operations_.erase(it);
            return;
        }
    }
}

int32_t Session::OpenPort(const std::string& device, uint16_t settings, int16_t unitCount, int16_t* port) {
    std::unique_ptr<PortMemory> memory(new PortMemory());
    std::memset(static_cast<void*>(&memory->record), 0, sizeof memory->record);
    // At least one entry is allocated, so the table pointer is never null, while the block still
    // carries the caller's count.
    memory->units.assign(static_cast<size_t>(unitCount > 0 ? unitCount : 1), UnitEntry{});
    // The block ends in a name of variable length: for the 10 characters of "/dev/pts/3" it takes
    // the offset of portName plus 11 bytes, the last for the closing null.
    memory->openBlock.assign(offsetof(PortOpenBlock, portName) + device.size() + 1, 0);
    PortOpenBlock* block = reinterpret_cast<PortOpenBlock*>(memory->openBlock.data());
    block->unitCount = unitCount;
    block->portRecord = &memory->record;
    block->unitTable = memory->units.data();
    block->channelSettings = settings;
    std::memcpy(memory->openBlock.data() + offsetof(PortOpenBlock, portName), device.c_str(), device.size() + 1);

    // The settle's timing is in force from the open on (the driver reads
    // the block at every start of the response timer); no timer routine
    // runs while the block is changed.
    int16_t timeout = info_->responseTimeout;
    uint16_t retries = info_->retryLimit;
    if (config_.settleFirstFrame) {
        hostemu::TimerHold hold;
        info_->responseTimeout = kSettleTimeoutMs;
        info_->retryLimit = kSettleRetries;
    }
    // The port is not known yet; the driver chooses the index and returns it in `final`.
    Operation* open = Allocate(kKindOpen, -1);
    open->request.data = block;
    SubmitAndFinish(open);
    int32_t status = open->final.status;
    int16_t index = open->final.port;
    Release(open);
    *port = index;
    // After a failed open no expiry is awaited, so the configured timing goes back at once.
    if (config_.settleFirstFrame && status != 0) {
        hostemu::TimerHold hold;
        info_->responseTimeout = timeout;
        info_->retryLimit = retries;
    } else if (config_.settleFirstFrame) {
        // This waits for the first expiry counted from 0. The count it returns is the base for the
        // second call, which waits for one more.
        uint32_t expiries = SettleAfterOpen(memory.get(), 0, kSettleWaitMs);
        {
            hostemu::TimerHold hold;
            info_->responseTimeout = timeout;
            info_->retryLimit = retries;
        }
        // The expiry that follows within the settle's period re-arms the
        // timer with the configured time-out; then the counters start
        // afresh: the settle's expiries are not the line's.
        SettleAfterOpen(memory.get(), expiries, kSettleTailMs);
        PortStatistics ignored{};
        Statistics(index, true, &ignored);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (status == 0 && index >= 0 && index < kPortLimit) {
        memory->open = true;
        // Memory of an earlier open at this index is set aside, not freed, since a late routine
        // may still use it.
        if (ports_[index]) closedPorts_.push_back(std::move(ports_[index]));
        ports_[index] = std::move(memory);
    } else {
        // The driver keeps nothing of a failed open but the lock it set up.
        closedPorts_.push_back(std::move(memory));
    }
    return status;
}

uint32_t Session::SettleAfterOpen(PortMemory* memory, uint32_t expiries, int waitMs) {
    // The expiry counter is changed only by the response timer's routine,
    // which does not run while the timers are held.
    for (int waited = 0;; ++waited) {
        {
            // The hold ends before each sleep, as the timer could not expire and raise the counter
            // otherwise. `waited` counts turns of at least 1 ms, so the real wait can be longer
            // than `waitMs`.
            hostemu::TimerHold hold;
            if (memory->record.timeoutCount > expiries || waited >= waitMs) return memory->record.timeoutCount;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Session::PortOpen(int16_t port) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return port >= 0 && port < kPortLimit && ports_[port] && ports_[port]->open;
}

int32_t Session::FlushPort(int16_t port) {
    Operation* flush = Allocate(kKindFlush, port);
    SubmitAndFinish(flush);
    int32_t status = flush->final.status;
    Release(flush);
    return status;
}

int32_t Session::CloseOnly(int16_t port) {
    Operation* close = Allocate(kKindClose, port);
    SubmitAndFinish(close);
    int32_t status = close->final.status;
    Release(close);
    std::lock_guard<std::mutex> hold(mutex_);
    // A failed close leaves the port in the table as open, since the driver may still be using its
    // memory.
    if (status == 0 && port >= 0 && port < kPortLimit && ports_[port]) {
        // A receive routine that was already running may still use the
        // record; it stays until Stop.
        ports_[port]->open = false;
        closedPorts_.push_back(std::move(ports_[port]));
    }
    return status;
}

int32_t Session::ClosePort(int16_t port) {
    // The status of the flush is dropped; the caller gets that of the close.
    FlushPort(port);
    return CloseOnly(port);
}

int32_t Session::RegisterUnit(int16_t port, int station, int16_t* unit) {
    Operation* probe = Allocate(kKindProbe, port);
    // The station text and the probe block are kept inside the operation, not on the stack,
    // because the driver may read them after this method has gone on to wait.
    std::snprintf(probe->stationText, sizeof probe->stationText, "%d", station);
    probe->probe.addressText = probe->stationText;
    probe->request.data = &probe->probe;
    probe->request.unit = -1;
    if (config_.settleFirstFrame) {
        // The probe's own transmission starts the timer again, with the
        // configured time-out; the timer routines wait meanwhile.
        hostemu::TimerHold hold;
        int16_t timeout = info_->responseTimeout;
        info_->responseTimeout = kRegistrationTimeoutMs;
        Submit(probe);
        // The configured value is back before the hold ends, so only the timer started by the
        // registration itself gets the 30 seconds.
        info_->responseTimeout = timeout;
    } else {
        Submit(probe);
    }
    // On a time-out the operation is not released, because the driver may still complete it; it
    // stays until FreeAll.
    if (!Wait(probe, WaitBoundMs())) {
        *unit = -1;
        return -1;
    }
    // A status other than a full table still passes the unit index on, even when the station did
    // not answer.
    int32_t status = probe->final.status;
    *unit = status == KALTRY_STATUS_UNIT_TABLE_FULL ? -1 : probe->final.unit;
    Release(probe);
    return status;
}

int32_t Session::Limits(int16_t port, Area area, AreaLimits* limits) {
    const AreaForm& form = area == Area::kBits ? kBitArea : kWordArea;
    Operation* query = Allocate(kKindLimits, port);
    NameArea(query, 0, form, 0, 0);
    SubmitAndFinish(query);
    int32_t status = query->final.status;
    RegisterLimits result{};
    // The result is copied out before Release frees the buffer. That buffer starts at zero, so if
    // the driver writes nothing, both limits are 0.
    std::memcpy(&result, query->data, sizeof result);
    limits->readLimit = result.readLimit;
    limits->writeLimit = result.writeLimit;
    Release(query);
    return status;
}

Operation* Session::NewReadWords(int16_t port, int16_t unit, int32_t address, int count) {
    Operation* read = Allocate(kKindRead, port);
    NameArea(read, unit, kWordArea, address, count);
    return read;
}

Operation* Session::NewReadBits(int16_t port, int16_t unit, int32_t address, int count) {
    Operation* read = Allocate(kKindRead, port);
    NameArea(read, unit, kBitArea, address, count);
    return read;
}

Operation* Session::NewReadInfo(int16_t port, int16_t unit) {
    Operation* read = Allocate(kKindRead, port);
    NameArea(read, unit, kTextArea, 0, 1);
    return read;
}

Operation* Session::NewWriteWords(int16_t port, int16_t unit, int32_t address, const std::vector<uint16_t>& values) {
    Operation* write = Allocate(kKindWrite, port);
    // Values beyond the size of the operation's buffer are dropped, and the request's count is the
    // reduced number.
    size_t count = std::min(values.size(), sizeof write->data / 2);
    NameArea(write, unit, kWordArea, address, count);
    std::memcpy(write->data, values.data(), count * 2);
    return write;
}

Operation* Session::NewWriteBits(int16_t port, int16_t unit, int32_t address, const std::vector<uint8_t>& bits) {
    Operation* write = Allocate(kKindWrite, port);
    size_t count = std::min(bits.size(), sizeof write->data * 8);
    NameArea(write, unit, kBitArea, address, count);
    for (size_t k = 0; k < count; ++k) {
        // Bits are packed lowest first: bit 10 goes into byte 1 with mask 0x04. Only ones are set,
        // since the buffer starts at zero.
        if (bits[k] != 0) write->data[k / 8] = static_cast<uint8_t>(write->data[k / 8] | (1u << (k % 8)));
    }
    return write;
}

std::vector<uint16_t> Session::Words(const Operation& operation) {
    // The count comes from the driver's completed request and is held between 0 and what the
    // buffer can contain. Before a completion it is 0, and the result is empty.
    int count = std::max<int>(0, std::min<int>(operation.final.count, kOperationDataBytes / 2));
    std::vector<uint16_t> values(static_cast<size_t>(count));
    std::memcpy(values.data(), operation.data, values.size() * 2);
    return values;
}

std::vector<uint8_t> Session::Bits(const Operation& operation) {
    int count = std::max<int>(0, std::min<int>(operation.final.count, kOperationDataBytes * 8));
    std::vector<uint8_t> bits(static_cast<size_t>(count));
    // The reverse of the packing in NewWriteBits: bit 10 is byte 1 shifted right by 2.
    for (int k = 0; k < count; ++k) bits[static_cast<size_t>(k)] = (operation.data[k / 8] >> (k % 8)) & 1;
    return bits;
}

std::string Session::InfoText(const Operation& operation) {
    const char* text = reinterpret_cast<const char*>(operation.data);
    // The text ends at the first null or at the full field width, so a text that fills the field
    // needs no closing null.
    return std::string(text, strnlen(text, kInfoTextBytes));
}

int32_t Session::Statistics(int16_t port, bool clear, PortStatistics* statistics) {
    Operation* request = Allocate(kKindStatistics, port);
    request->request.unit = clear ? 1 : 0;
    request->request.data = request->data;
    SubmitAndFinish(request);
    int32_t status = request->final.status;
    if (status == 0) {
        // The image is the record from the first counter on: timeouts,
        // retries, two spare slots, then the five named counters; the name
        // pointers follow the 96 bytes of counters.
        const uint8_t* image = request->data;
        constexpr size_t kImageStart = offsetof(PortRecord, timeoutCount);
        auto counterAt = [&](size_t recordOffset) {
            uint32_t value = 0;
            std::memcpy(&value, image + recordOffset - kImageStart, sizeof value);
            return value;
        };
        statistics->timeouts = counterAt(offsetof(PortRecord, timeoutCount));
        statistics->retries = counterAt(offsetof(PortRecord, retryCount));
        for (int i = 0; i < KALTRY_STATISTICS_NAME_COUNT; ++i) {
            statistics->counters[i] = counterAt(offsetof(PortRecord, framesTransmitted) + 4 * static_cast<size_t>(i));
            const char* name = nullptr;
            std::memcpy(&name,
                        image + offsetof(PortRecord, statNames) - kImageStart + sizeof(name) * static_cast<size_t>(i),
                        sizeof name);
            statistics->names[i] = name != nullptr ? name : "";
        }
    }
    Release(request);
    return status;
}

void Session::SetCompletionHandler(CompletionHandler handler) {
    std::lock_guard<std::mutex> hold(completionMutex_);
    completionHandler_ = std::move(handler);
}

void Session::SetTraceHandler(TraceHandler handler) {
    std::lock_guard<std::mutex> hold(traceMutex_);
    traceHandler_ = std::move(handler);
}

void Session::DispatchTrace(int port, const char* text, const void* buffer, int16_t length) {
    Session* session = current;
    if (session == nullptr) return;
    TraceHandler handler;
    {
        std::lock_guard<std::mutex> hold(session->traceMutex_);
        // The handler is copied and then called without the lock, so it may itself set a new
        // handler. One that has just been replaced can still be finishing a call.
        handler = session->traceHandler_;
    }
    if (!handler) return;
    // The event carries the driver's own pointers, so a handler that keeps the text must copy it
    // during the call.
    TraceEvent event = {static_cast<int16_t>(port), text, static_cast<const char*>(buffer), length,
                        hostemu::RealTimeNow()};
    handler(event);
}

template <int N>
int32_t KALTRY_CALL Session::TraceThunk(const char* text, const void* buffer, int16_t length) {
    DispatchTrace(N, text, buffer, length);
    return 0;
}

int32_t Session::HookTrace(int16_t port, uint8_t mode) {
    // One trace routine per port index: the driver's trace call does not
    // name the port.
    static const TraceRoutine kRoutines[kPortLimit] = {
        &TraceThunk<0>,  &TraceThunk<1>,  &TraceThunk<2>,  &TraceThunk<3>,  &TraceThunk<4>,  &TraceThunk<5>,
        &TraceThunk<6>,  &TraceThunk<7>,  &TraceThunk<8>,  &TraceThunk<9>,  &TraceThunk<10>, &TraceThunk<11>,
        &TraceThunk<12>, &TraceThunk<13>, &TraceThunk<14>, &TraceThunk<15>, &TraceThunk<16>, &TraceThunk<17>,
        &TraceThunk<18>, &TraceThunk<19>, &TraceThunk<20>, &TraceThunk<21>, &TraceThunk<22>, &TraceThunk<23>,
        &TraceThunk<24>, &TraceThunk<25>, &TraceThunk<26>, &TraceThunk<27>, &TraceThunk<28>, &TraceThunk<29>,
        &TraceThunk<30>, &TraceThunk<31>};
    // The port is checked before it indexes the table of routines; a bad one gives -1 and the
    // driver is not called.
    if (port < 0 || port >= kPortLimit) return -1;
    Operation* hook = Allocate(kKindTrace, port);
    hook->request.unit = mode;
    // The trace hook carries the trace routine where a request has its
    // completion routine.
    hook->request.onComplete = reinterpret_cast<CompletionRoutine>(reinterpret_cast<void (*)()>(kRoutines[port]));
    // The driver is called directly because this request does not complete through Completed, and
    // Submit's bookkeeping would wait for nothing.
    int32_t result = library_.driver(&hook->request);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        hook->done = true;  // not completed by the driver: busy is cleared
    }
    Release(hook);
    return result;
}

std::string Session::LastDeviceMessage() const {
    // The string is copied under the lock, since a sink on another thread may replace it at the
    // same time.
    std::lock_guard<std::mutex> hold(messageMutex);
    return lastDeviceMessage;
}

std::string Session::LastMessageBox() const {
    std::lock_guard<std::mutex> hold(messageMutex);
    return lastBox;
}

}  // namespace kaltry::tool
