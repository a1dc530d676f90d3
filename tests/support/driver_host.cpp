#include "support/driver_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hostemu/host_service.h"
#include "hostemu/channels.h"
#include "hostemu/parameters.h"
#include "hostemu/queues.h"
#include "hostemu/reset.h"
#include "hostemu/serial_layer.h"
#include "hostemu/virtual_clock.h"
#include "platform/port_lock_index.h"

#ifndef KALTRY_LIBRARY_PATH
#error "KALTRY_LIBRARY_PATH must name the driver library of this build"
#endif

namespace kaltry {
namespace test {
namespace {

// The routines the driver calls are plain C routines; they find the fixture
// through this pointer.
DriverHost* current = nullptr;

// Request kinds that this fixture submits itself. Tests pass their own kinds through Request.
constexpr int8_t kOpenPort = 1;
constexpr int8_t kUnitProbe = 3;
constexpr int8_t kClosePort = 12;
constexpr int8_t kTraceHook = 15;
constexpr int8_t kDriverInfo = 16;
constexpr int8_t kInitialise = 0;

}  // namespace

// The host's memory for one port: the record, the unit table and the open
// block with the name behind it.
struct DriverHost::PortMemory {
    // The address of this record identifies the whole entry: MemoryOf compares it when a test
    // reopens a port on an existing record.
    PortRecord record;
    // Its data pointer goes to the driver as the unit table, so growing the vector gives the table
    // a new address.
    std::vector<UnitEntry> units;
    // Raw bytes because the port name at the end varies in length; OpenPort sizes the buffer anew
    // for each open.
    std::vector<char> openBlock;
};

// Unset fields are zero. An open request starts with port -1, because no index exists yet and 0 is
// a usable one; OpenPort relies on this to recognise an open that yielded no port.
RequestBuilder::RequestBuilder(int8_t kind, CompletionRoutine onComplete) {
    std::memset(&request_, 0, sizeof request_);
    request_.kind = kind;
    request_.port = kind == kOpenPort ? -1 : 0;
    request_.onComplete = onComplete;
}

RequestBuilder& RequestBuilder::Port(int16_t port) { request_.port = port; return *this; }
RequestBuilder& RequestBuilder::Unit(int16_t unit) { request_.unit = unit; return *this; }
RequestBuilder& RequestBuilder::Data(void* data) { request_.data = data; return *this; }
RequestBuilder& RequestBuilder::DataType(int8_t dataType) { request_.dataType = dataType; return *this; }
RequestBuilder& RequestBuilder::Width(int16_t width) { request_.width = width; return *this; }
RequestBuilder& RequestBuilder::RegType(int32_t regType) { request_.regType = regType; return *this; }
RequestBuilder& RequestBuilder::Address(int32_t address) { request_.address = address; return *this; }
RequestBuilder& RequestBuilder::Count(int16_t count) { request_.count = count; return *this; }
RequestBuilder& RequestBuilder::Status(int32_t status) { request_.status = status; return *this; }
RequestBuilder& RequestBuilder::HostError(uint16_t hostError) { request_.hostError = hostError; return *this; }
RequestBuilder& RequestBuilder::ErrorDetail(uint16_t errorDetail) { request_.errorDetail = errorDetail; return *this; }
RequestBuilder& RequestBuilder::Stamp(uint32_t stamp) { request_.stamp = stamp; return *this; }
RequestBuilder& RequestBuilder::OnComplete(CompletionRoutine routine) { request_.onComplete = routine; return *this; }

// The options have to be in place before LoadNow, since the driver can call into the emulation as
// soon as it is loaded. That is why beforeLoad also runs ahead of it, as the last step before the
// load.
DriverHost::DriverHost(const DriverHostOptions& options)
    : options_(options),
      path_(options.libraryPath.empty() ? std::string(KALTRY_LIBRARY_PATH) : options.libraryPath),
      library_(),
      outcome_(hostemu::LoadOutcome::kOpenFailed) {
    if (current != nullptr) ADD_FAILURE() << "only one DriverHost may be alive at a time";
    // Set before the library is loaded, because RecordCompletion and RecordTrace drop whatever
    // arrives while this pointer is null.
    current = this;
    completions_.reserve(1024);
    traces_.reserve(1024);
    hostemu::ResetHostEmulation();
    // A whole suite can be run on a host whose StartTimer leaves a running
    // timer running: the driver must pass it the same.
    const char* rule = std::getenv("KALTRY_TEST_RUNNING_TIMER_START");
    if (rule != nullptr && std::string(rule) == "keep") {
        hostemu::SetRunningTimerStart(hostemu::RunningTimerStart::kKeepRunning);
    }
    hostemu::SetSerialDriversOpenResult(options_.serialDriversResult);
    if (!options_.parameters.empty()) {
        hostemu::ParameterLoad load = hostemu::LoadParametersFromString(options_.parameters.c_str());
        if (load.badLines != 0) ADD_FAILURE() << "parameter text line " << load.firstBadLine << " is malformed";
    }
    if (options_.beforeLoad) options_.beforeLoad();
    LoadNow();
}

DriverHost::~DriverHost() {
    Unload();
    // The emulation may still hold addresses of routines in the unloaded
    // library (timers, receive routines); drop them.
    hostemu::ResetHostEmulation();
    // If a second fixture has taken over the pointer, it is left alone; clearing it would stop
    // that fixture's recording.
    if (current == this) current = nullptr;
}

// Returns whether the library was loaded. A refusal by the driver is tolerated when the options
// permit it or the serial drivers' result is zero; any other failed outcome is reported as a test
// failure.
bool DriverHost::LoadNow() {
    outcome_ = hostemu::LoadDriverLibrary(path_.c_str(), &library_);
    // The cast leaves the low 16 bits to decide, so a result of 0x10000 would count as zero and a
    // refusal would be accepted.
    bool expected = static_cast<int16_t>(options_.serialDriversResult) != 0 && !options_.refusalAllowed;
    if (outcome_ != hostemu::LoadOutcome::kLoaded) {
        if (expected || outcome_ != hostemu::LoadOutcome::kRefused) {
            ADD_FAILURE() << "driver library " << path_ << ": " << hostemu::LoadOutcomeName(outcome_) << ": "
                          << library_.error;
        }
        return false;
    }
    if (options_.initialise) {
        HostServiceRoutine service = &HostService;
        // Two words give 8 bytes, enough for the service routine's address with either 4-byte or
        // 8-byte pointers; memcpy places it at the start without an aliasing cast.
        uint32_t block[2] = {0, 0};
        std::memcpy(&block[0], &service, sizeof service);
        RequestBlock initialise = Request(kInitialise).Data(block).OnComplete(nullptr);
        Submit(initialise);
    }
    return true;
}

// Recorded completions, traces and port memory survive a reload, and the emulation is not reset
// here, unlike in the constructor.
bool DriverHost::Reload() {
    Unload();
    return LoadNow();
}

void DriverHost::Unload() { hostemu::UnloadDriverLibrary(&library_); }

// Requests report to the recorder by default. A caller that wants no completion recorded overrides
// this with OnComplete(nullptr), as the fixture's own open and close do.
RequestBuilder DriverHost::Request(int8_t kind) const { return RequestBuilder(kind, &RecordCompletion); }

// Returns the driver's answer, or -1 with a test failure when no driver is loaded.
int32_t DriverHost::Submit(RequestBlock& request) {
    if (library_.driver == nullptr) {
        ADD_FAILURE() << "Submit without a loaded driver";
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The count starts afresh before the driver is called, since the completion may run inside
        // that call. The lock must be gone by then: RecordCompletion takes the same non-recursive
        // mutex and would deadlock.
        tracking_[&request] = Tracking();
    }
    return library_.driver(&request);
}

// Lets a test hand the driver a null request. Nothing is tracked in that case, as there is no
// address to track.
int32_t DriverHost::Submit(RequestBlock* request) {
    if (request != nullptr) return Submit(*request);
    if (library_.driver == nullptr) {
        ADD_FAILURE() << "Submit without a loaded driver";
        return -1;
    }
    return library_.driver(nullptr);
}

// Stores a copy in the fixture for requests that may complete after the submitting function has
// returned. The driver must be given the returned reference, not the original, because tracking
// goes by address.
RequestBlock& DriverHost::Keep(const RequestBlock& request) {
    kept_.push_back(request);
    return kept_.back();
}

// The driver writes a pointer into the zeroed block during the call. If it writes nothing, or no
// driver is loaded, the result is null.
DriverInfoBlock* DriverHost::InfoBlock() {
    uint32_t block[2] = {0, 0};
    RequestBlock request = Request(kDriverInfo).Data(block).OnComplete(nullptr);
    Submit(request);
    DriverInfoBlock* info = nullptr;
    std::memcpy(&info, &block[0], sizeof info);
    return info;
}

// Runs on whatever thread the driver completes on, possibly inside Submit. It records first and
// then calls the hook, so a hook already sees its own completion in the lists.
int32_t KALTRY_CALL DriverHost::RecordCompletion(RequestBlock* request) {
    DriverHost* host = current;
    if (host == nullptr) return 0;
    std::function<int32_t(RequestBlock*)> hook;
    {
        std::lock_guard<std::mutex> hold(host->mutex_);
        Tracking& tracking = host->tracking_[request];
        // Index of the entry pushed below: with three completions recorded it is 3, which is where
        // push_back puts the new one.
        tracking.latest = static_cast<int>(host->completions_.size());
        // Submit resets this to 0, so the first completion makes it 1 and a second one without a
        // new submission makes it 2 and fails the test.
        if (++tracking.sinceSubmit > 1) {
            ADD_FAILURE() << "request " << static_cast<const void*>(request) << " (kind "
                          << static_cast<int>(request->kind) << ") completed " << tracking.sinceSubmit
                          << " times since it was submitted";
        }
        Completion completion;
        completion.request = request;
        // A snapshot of the fields at completion time; the test may reuse or change the request
        // afterwards.
        std::memcpy(&completion.fields, request, sizeof completion.fields);
        completion.sequence = static_cast<int>(host->completions_.size());
        host->completions_.push_back(completion);
        // Copied under the lock but called outside it, so that the hook may submit requests or
        // read the recorded completions without deadlocking on the mutex.
        hook = host->hook_;
    }
    return hook ? hook(request) : 0;
}

CompletionRoutine DriverHost::CompletionRecorder() { return &RecordCompletion; }

std::vector<Completion> DriverHost::Completions() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return completions_;
}

int DriverHost::CompletionCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(completions_.size());
}

// Counts since the latest Submit of this address, not over the whole test; 0 for a request that is
// unknown or was forgotten by ClearCompletions.
int DriverHost::CompletionCount(const RequestBlock& request) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = tracking_.find(&request);
    return found != tracking_.end() ? found->second.sinceSubmit : 0;
}

// Gives an all-zero block when no completion is on record, so check CompletionCount first where a
// zero status would be mistaken for success.
RequestBlock DriverHost::LastCompletion(const RequestBlock& request) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = tracking_.find(&request);
    if (found != tracking_.end() && found->second.latest >= 0) return completions_[found->second.latest].fields;
    RequestBlock none;
    std::memset(&none, 0, sizeof none);
    return none;
}

// A request that was submitted and completed twice appears twice, in the order the completions
// were recorded.
std::vector<RequestBlock*> DriverHost::CompletionOrder() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<RequestBlock*> order;
    for (const Completion& completion : completions_) order.push_back(completion.request);
    return order;
}

// Both must be emptied together: tracking entries hold indices into the completion list, and a
// leftover index would point past its end. A request still in the driver starts counting from 0
// again.
void DriverHost::ClearCompletions() {
    std::lock_guard<std::mutex> hold(mutex_);
    completions_.clear();
    tracking_.clear();
}

// An empty function removes the hook, after which completions return 0. A completion that has
// already copied the old hook still runs it.
void DriverHost::OnCompletion(std::function<int32_t(RequestBlock*)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    hook_ = std::move(hook);
}

int32_t KALTRY_CALL DriverHost::RecordTrace(const char* text, const void* buffer, int16_t length) {
    DriverHost* host = current;
    if (host == nullptr) return 0;
    TraceRecord record;
    record.label = text != nullptr ? text : "";
    // The bytes are copied because the buffer belongs to the caller. A zero or negative length
    // leaves them empty, while the length itself is recorded as given.
    if (buffer != nullptr && length > 0) record.bytes.assign(static_cast<const char*>(buffer), static_cast<size_t>(length));
    record.length = length;
    std::lock_guard<std::mutex> hold(host->mutex_);
    host->traces_.push_back(record);
    return 0;
}

TraceRoutine DriverHost::TraceRoutineAddress() { return &RecordTrace; }

// The mode travels in the request's unit field; traces then arrive in RecordTrace.
int32_t DriverHost::HookTrace(int16_t port, uint8_t mode) {
    // Kind 15 carries the trace routine in onComplete (cast through the
    // generic routine type, as the host does with its own records).
    CompletionRoutine routine = reinterpret_cast<CompletionRoutine>(reinterpret_cast<void (*)()>(&RecordTrace));
    RequestBlock request = Request(kTraceHook).Port(port).Unit(mode).OnComplete(routine);
    return Submit(request);
}

std::vector<TraceRecord> DriverHost::Traces() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return traces_;
}

std::vector<std::string> DriverHost::TraceLabels() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> labels;
    for (const TraceRecord& record : traces_) labels.push_back(record.label);
    return labels;
}

void DriverHost::ClearTraces() {
    std::lock_guard<std::mutex> hold(mutex_);
    traces_.clear();
}

DriverHost::PortMemory* DriverHost::MemoryOf(const PortRecord* record) const {
    for (const auto& memory : ports_) {
        if (&memory->record == record) return memory.get();
    }
    return nullptr;
}

std::unique_ptr<DriverHost::PortMemory> DriverHost::MemoryWithItsOwnLock() {
    for (;;) {
        std::unique_ptr<PortMemory> memory(new PortMemory());
        std::memset(&memory->record, 0, sizeof memory->record);
        // Past one record a lock, some must share.
        bool shared = false;
        if (ports_.size() >= kPortLocks) return memory;
        for (const auto& other : ports_) {
            shared = shared || PortLockIndex(&other->record) == PortLockIndex(&memory->record);
        }
        if (!shared) return memory;
        passedOver_.push_back(std::move(memory));  // kept, so that the next one lies elsewhere
    }
}

PortRecord* DriverHost::NewRecord() {
    ports_.push_back(MemoryWithItsOwnLock());
    return &ports_.back()->record;
}

OpenedPort DriverHost::OpenPort(const std::string& name, int16_t unitCount, const PortOptions& options) {
    PortMemory* memory = options.record != nullptr ? MemoryOf(options.record) : nullptr;
    if (options.record != nullptr && memory == nullptr) ADD_FAILURE() << "OpenPort: that record is not the fixture's";
    if (memory == nullptr) {
        ports_.push_back(MemoryWithItsOwnLock());
        memory = ports_.back().get();
    }
    if (memory->units.size() < static_cast<size_t>(unitCount > 0 ? unitCount : 0)) {
        memory->units.assign(static_cast<size_t>(unitCount), UnitEntry());
        std::memset(memory->units.data(), 0, memory->units.size() * sizeof(UnitEntry));
    }

    hostemu::MemoryChannel* channel = nullptr;
    if (options.addMemoryChannel) {
        channel = hostemu::AddMemoryChannel(name.c_str());
        if (channel == nullptr) ADD_FAILURE() << "OpenPort: no room for memory channel " << name;
    }

    memory->openBlock.assign(offsetof(PortOpenBlock, portName) + name.size() + 1, '\0');
    PortOpenBlock* block = reinterpret_cast<PortOpenBlock*>(memory->openBlock.data());
    block->unitCount = unitCount;
    block->portRecord = &memory->record;
    block->unitTable = memory->units.empty() ? nullptr : memory->units.data();
    block->channelSettings = options.channelSettings;
    std::memcpy(block->portName, name.c_str(), name.size() + 1);

    RequestBlock request = Request(kOpenPort).Data(block).OnComplete(nullptr);
    OpenedPort opened;
    opened.result = Submit(request);
    opened.index = request.port;
    opened.status = request.status;
    opened.record = &memory->record;
    opened.units = block->unitTable;
    opened.unitCount = unitCount;
    opened.channel = channel;
    opened.request = request;
    if (request.port >= 0) {
        channelNames_[request.port] = name;
        records_[request.port] = &memory->record;
    }
    return opened;
}

// A non-zero status in the request takes precedence over the call's return value. The port's name
// and record stay registered, so Channel, Written and Record can still be used after the close.
int32_t DriverHost::ClosePort(int16_t port) {
    RequestBlock request = Request(kClosePort).Port(port).OnComplete(nullptr);
    int32_t result = Submit(request);
    return request.status != 0 ? request.status : result;
}

// The text, the probe block and the request are held by the fixture because the probe may complete
// after this function returns. Each points to the stored copy of the one before it, never to a
// local.
RequestBlock& DriverHost::ProbeUnit(int16_t port, const std::string& stationText) {
    probeTexts_.push_back(stationText);
    UnitProbeBlock block;
    std::memset(&block, 0, sizeof block);
    block.addressText = probeTexts_.back().c_str();
    probeBlocks_.push_back(block);
    RequestBlock& request = Keep(Request(kUnitProbe).Port(port).Data(&probeBlocks_.back()));
    Submit(request);
    return request;
}

PortRecord* DriverHost::Record(int16_t port) const {
    auto found = records_.find(port);
    return found != records_.end() ? found->second : nullptr;
}

int DriverHost::AdvanceClock(uint32_t ms) { return hostemu::Advance(ms); }
int DriverHost::FireDue() { return hostemu::FireDue(); }
bool DriverHost::FireNext() { return hostemu::FireNext(); }
int DriverHost::RunUntilIdle(int limit) { return hostemu::RunUntilIdle(limit); }
uint32_t DriverHost::Now() const { return hostemu::Now(); }

// An empty string means no misuse was counted. Zero counts are left out: 2 queue and 1 channel
// misuses give two parts joined by a semicolon, with no mention of timers.
std::string DriverHost::HostMisuse() const {
    std::string summary;
    auto add = [&summary](int count, const char* what) {
        if (count == 0) return;
        if (!summary.empty()) summary += "; ";
        summary += std::to_string(count) + " " + what;
    };
    add(static_cast<int>(hostemu::QueueMisuseCount()), "queue calls on a request already queued or null");
    add(hostemu::TimerMisuseCount(), "timer calls on a timer that does not exist");
    add(hostemu::ChannelMisuseCount(), "channel calls on a handle that is not open");
    return summary;
}

// The channel is looked up by name at each call rather than kept as a pointer. Null for a port
// that OpenPort never registered.
hostemu::MemoryChannel* DriverHost::Channel(int16_t port) const {
    auto found = channelNames_.find(port);
    return found != channelNames_.end() ? hostemu::FindMemoryChannel(found->second.c_str()) : nullptr;
}

// A missing channel fails the test here, since the bytes would otherwise vanish and the test would
// wait for an answer in vain.
bool DriverHost::Delivered(int16_t port, const std::string& bytes) {
    hostemu::MemoryChannel* channel = Channel(port);
    if (channel == nullptr) {
        ADD_FAILURE() << "Delivered: port " << port << " has no memory channel";
        return false;
    }
    return hostemu::MemoryDeliver(channel, bytes);
}

// Empty both when nothing was written and when the port has no channel; no failure is raised for
// the latter.
std::vector<std::string> DriverHost::Written(int16_t port) const {
    hostemu::MemoryChannel* channel = Channel(port);
    return channel != nullptr ? hostemu::MemoryWrites(channel) : std::vector<std::string>();
}

void DriverHost::ClearWritten(int16_t port) {
    if (hostemu::MemoryChannel* channel = Channel(port)) hostemu::MemoryClearWrites(channel);
}

}  // namespace test
}  // namespace kaltry
