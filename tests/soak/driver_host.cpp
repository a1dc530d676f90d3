/*
 * Loads the driver library, sends it requests and takes it down again. A port operation fills a
 * zeroed record from Control, passes it through Call and reads back the status the driver left in
 * it. Start has to succeed first, because Call jumps through the loaded library's entry; Stop
 * leaves library_ empty, so stopping twice does no harm. Two thread-local variables let Call tell
 * an outermost call from a nested one and report it in the thread's slot.
 */
#include "soak/driver_host.h"

#include <chrono>
#include <cstddef>
#include <cstring>

#include "hostemu/channels.h"
#include "hostemu/host_service.h"
#include "hostemu/posix/realtime_clock.h"
#include "hostemu/posix/tty_channel.h"
#include "hostemu/recorder.h"

namespace kaltry::soak {
namespace {

constexpr int8_t kKindInitialise = 0;
constexpr int8_t kKindOpen = 1;
constexpr int8_t kKindRemoveUnit = 10;
constexpr int8_t kKindFlush = 11;
constexpr int8_t kKindClose = 12;
constexpr int8_t kKindStatistics = 14;
constexpr int8_t kKindTrace = 15;
constexpr int8_t kKindInfo = 16;
constexpr int8_t kKindRelease = 22;
constexpr uint16_t kSettings38400 = 0x0006;  // baud index 6, 8 data bits, no parity, 1 stop bit
constexpr int kPollPeriodMs = 100;

// A depth and not a flag: a completion routine may call the driver again, and the inner return
// must not mark the thread as outside.
thread_local int insideDriver = 0;
thread_local CallSlot* callSlot = nullptr;

#pragma pack(push, 1)
// Packed, so the driver finds the second field directly behind the pointer, with no padding at the
// end.
struct InitialiseBlock {
    HostServiceRoutine routine;
    uint32_t unused;
};
#pragma pack(pop)

// A port-level request that completes during the call: no completion
// routine, the status is read back from the record.
RequestBlock Control(int8_t kind, int16_t port) {
    RequestBlock block;
    // Leaves onComplete null and gives the driver zeros in the fields that the caller does not
    // set.
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    block.kind = kind;
    block.port = port;
    return block;
}

}  // namespace

namespace {
// Set when the program loads, before any thread starts.
const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
}  // namespace

// The added 1 keeps the first millisecond from reading as 0, which in a CallSlot means "not
// inside": 0.4 ms after loading gives 1. The count wraps after about 49 days, so take differences
// in unsigned arithmetic.
uint32_t NowMs() {
    return static_cast<uint32_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin)
                   .count()) +
           1;
}

DriverHost::~DriverHost() { Stop(); }

// On false, *error says why. The timeout is narrowed to 16 bits below, so it must not exceed
// 32767.
bool DriverHost::Start(const std::string& libraryPath, int responseTimeoutMs, std::string* error) {
    hostemu::SetDeviceMessageSink(nullptr, nullptr);
    hostemu::SetMessageBoxSink(nullptr, nullptr);
    if (!hostemu::RegisterTtyChannelKind()) {
        *error = "the channel layer has no room for the tty channel kind";
        return false;
    }
    hostemu::SelectServiceBackend(&hostemu::RealTimeClockBackend());
    hostemu::LoadOutcome outcome = hostemu::LoadDriverLibrary(libraryPath.c_str(), &library_);
    if (outcome != hostemu::LoadOutcome::kLoaded) {
        *error = "cannot load the driver library '" + libraryPath + "': " + library_.error +
                 " (build it first: cmake --build --preset linux-i386)";
        // Done after the message has copied library_.error. The null handle makes a later Stop
        // return at once.
        library_ = hostemu::DriverLibrary{};
        return false;
    }
    InitialiseBlock initialise = {&HostService, 0};
    RequestBlock start = Control(kKindInitialise, 0);
    start.data = &initialise;
    Call(&start);
    // The driver writes a pointer through data into this variable; it stays null if the request is
    // not answered.
    DriverInfoBlock* block = nullptr;
    RequestBlock info = Control(kKindInfo, 0);
    info.data = &block;
    Call(&info);
    if (block == nullptr) {
        *error = "the driver gave no information block";
        return false;
    }
    // Points at the driver's own block, so the timeout written here takes effect there, and Stop
    // has to drop the pointer with the library.
    info_ = block;
    info_->responseTimeout = static_cast<int16_t>(responseTimeoutMs);
    return true;
}

void DriverHost::Stop() {
    if (library_.handle == nullptr) return;
    // The release is itself a call into the library, so it comes before anything is taken down.
    RequestBlock release = Control(kKindRelease, 0);
    Call(&release);
    // Nothing of the driver runs once the readers and the timer thread end.
    hostemu::CloseAllChannels();
    hostemu::StopRealTimeClock();
    // Unloading waits for both kinds of thread to end, since either could still be running the
    // library's code.
    hostemu::UnloadDriverLibrary(&library_);
    library_ = hostemu::DriverLibrary{};
    info_ = nullptr;
    hostemu::SelectServiceBackend(nullptr);
    hostemu::SetDeviceMessageSink(&hostemu::StderrDeviceMessageSink, nullptr);
}

bool DriverHost::InsideDriver() { return insideDriver > 0; }

void DriverHost::ReportCallsIn(CallSlot* slot) { callSlot = slot; }

int32_t DriverHost::Call(RequestBlock* request) {
    CallSlot* slot = callSlot;
    // Only the outermost call is watched: a nested one (from a completion
    // routine) ends before it.
    bool watched = slot != nullptr && insideDriver == 0;
    if (watched) {
        slot->kind.store(request->kind);
        slot->port.store(request->port);
        // Stored last: a watcher that sees a non-zero time finds the kind and port of this call
        // already in place.
        slot->sinceMs.store(NowMs());
    }
    ++insideDriver;
    int32_t result = library_.driver(request);
    --insideDriver;
    if (watched) slot->sinceMs.store(0);
    return result;
}

// The status decides whether *index means anything, as it is set after a failed open too. The
// block is cut to the name: a 10-character device takes 11 bytes from portName on, the last one
// the terminator.
int32_t DriverHost::Open(const std::string& device, PortMemory* memory, int16_t* index) {
    memory->openBlock.assign(offsetof(PortOpenBlock, portName) + device.size() + 1, 0);
    PortOpenBlock* block = reinterpret_cast<PortOpenBlock*>(memory->openBlock.data());
    block->unitCount = static_cast<int16_t>(sizeof memory->units / sizeof memory->units[0]);
    block->portRecord = &memory->record;
    block->unitTable = memory->units;
    block->channelSettings = kSettings38400;
    std::memcpy(memory->openBlock.data() + offsetof(PortOpenBlock, portName), device.c_str(), device.size() + 1);
    // The port goes in as -1 and the driver puts its chosen slot in the same field.
    RequestBlock open = Control(kKindOpen, -1);
    open.data = block;
    Call(&open);
    *index = open.port;
    return open.status;
}

int32_t DriverHost::Close(int16_t index) {
    RequestBlock close = Control(kKindClose, index);
    Call(&close);
    return close.status;
}

int32_t DriverHost::Flush(int16_t index) {
    RequestBlock flush = Control(kKindFlush, index);
    Call(&flush);
    return flush.status;
}

int32_t DriverHost::RemoveUnit(int16_t index, int16_t unit) {
    RequestBlock remove = Control(kKindRemoveUnit, index);
    remove.unit = unit;
    Call(&remove);
    return remove.status;
}

// Both outputs stay untouched unless the status is 0. The clear flag travels in the unit field.
int32_t DriverHost::Statistics(int16_t index, bool clear, uint32_t* framesTransmitted, std::string* firstName) {
    alignas(4) uint8_t image[kStatisticsBytes] = {};
    RequestBlock statistics = Control(kKindStatistics, index);
    statistics.unit = clear ? 1 : 0;
    statistics.data = image;
    Call(&statistics);
    if (statistics.status == 0) {
        // The image is the part of the port record that starts at kStatisticsOffset, so a field 8
        // bytes past that offset lies at image[8].
        std::memcpy(framesTransmitted, image + offsetof(PortRecord, framesTransmitted) - kStatisticsOffset,
                    sizeof *framesTransmitted);
        const char* name = nullptr;
        // The image holds the name's address, not its text; the text is copied into *firstName
        // while the library is still loaded.
        std::memcpy(&name, image + offsetof(PortRecord, statNames) - kStatisticsOffset, sizeof name);
        *firstName = name != nullptr ? name : "";
    }
    return statistics.status;
}

// The mode travels in the unit field. The routine must be converted back to TraceRoutine before it
// is called, since calling it through the other type is undefined.
int32_t DriverHost::HookTrace(int16_t index, TraceRoutine routine, uint8_t mode) {
    RequestBlock hook = Control(kKindTrace, index);
    hook.unit = mode;
    // The trace hook carries the trace routine where a request has its
    // completion routine.
    hook.onComplete = reinterpret_cast<CompletionRoutine>(reinterpret_cast<void (*)()>(routine));
    Call(&hook);
    return hook.status;
}

// Before Start the bound uses 1000 ms and 2 retries: 4 * (2 + 2) * (1000 + 100) + 5000 = 22600 ms.
int DriverHost::WaitBoundMs() const {
    int timeout = info_ != nullptr ? info_->responseTimeout : 1000;
    // Only the low byte counts, read as signed: 0x0103 gives 3 retries, and 0x00FF gives -1, which
    // becomes 0 below.
    int retries = info_ != nullptr ? static_cast<int8_t>(info_->retryLimit & 0xFF) : 2;
    if (retries < 0) retries = 0;
    // A request may wait behind the others of its port (a few frames each)
    // and for the time-out that follows a unit registration.
    return 4 * (retries + 2) * (timeout + kPollPeriodMs) + 5000;
}

}  // namespace kaltry::soak
