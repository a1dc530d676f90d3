// The soak's host: the driver library loaded through the host emulation on
// the real-time backend (timer thread, tty channels on pseudo-terminals),
// and the port-level requests it makes with records of its own.
//
// Every call into the driver goes through Call, which marks the calling
// thread as inside the driver: a completion routine that runs during such a
// call was called by the submitting thread itself (a refusal), every other
// one on a thread of the driver's exchange engine (the timer thread or a
// channel's reader), with the port's lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"
#include "hostemu/loader.h"

namespace kaltry::soak {

// A port's memory, owned by the host: the record, the unit table and the
// open block with the line's name.
struct PortMemory {
    PortRecord record;
    UnitEntry units[4];
    std::vector<uint8_t> openBlock;
};

// What a thread is doing inside the driver, for the stall watch.
struct CallSlot {
    std::atomic<uint32_t> sinceMs{0};  // 0: not inside the driver
    std::atomic<int> kind{0};
    std::atomic<int> port{0};
    std::string who;
};

class DriverHost {
public:
    DriverHost() = default;
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    bool Start(const std::string& libraryPath, int responseTimeoutMs, std::string* error);
    // Releases the serial-driver layer, closes the channels, ends the timer
    // thread and unloads the library. Call it once no port is open.
    void Stop();

    int32_t Call(RequestBlock* request);
    // True while this thread is inside Call.
    static bool InsideDriver();
    // The slot this thread reports its calls in (null: none).
    static void ReportCallsIn(CallSlot* slot);

    // Kind 1 on the line with this memory; *index is the slot the driver chose.
    int32_t Open(const std::string& device, PortMemory* memory, int16_t* index);
    int32_t Close(int16_t index);
    int32_t Flush(int16_t index);
    int32_t RemoveUnit(int16_t index, int16_t unit);
    // Kind 14 into the 176-byte image; the name of the first counter in *firstName.
    int32_t Statistics(int16_t index, bool clear, uint32_t* framesTransmitted, std::string* firstName);
    int32_t HookTrace(int16_t index, TraceRoutine routine, uint8_t mode);

    // The longest a request should take: retries, time-outs and poll ticks,
    // with room for a loaded machine.
    int WaitBoundMs() const;
    const DriverInfoBlock* Info() const { return info_; }

private:
    hostemu::DriverLibrary library_{};
    DriverInfoBlock* info_ = nullptr;
};

uint32_t NowMs();

}  // namespace kaltry::soak
