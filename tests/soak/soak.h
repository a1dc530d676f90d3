// The soak run: the lines, the host threads and what they do, the
// completion routine, the stall watch and the closing account.
//
// Locks of the host, and why none of them can close a cycle with a port
// lock of the driver:
//   - each line's `control` is held by a host thread for every call it makes
//     on that line's port, so that the host's own calls on one port do not
//     overlap; completion routines (which may run with a port lock held)
//     only ever try it and skip their action when it is taken;
//   - `lifecycle_` serialises opens and closes unless they are to run
//     together; completion routines only try it too;
//   - the ledger's mutex and the slot table's are leaves: the driver is
//     never called while one is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak/bounded_lock.h"
#include "soak/driver_host.h"
#include "soak/ledger.h"
#include "soak/options.h"
#include "soak/registers.h"

namespace kaltry::soak {

class Soak {
public:
    explicit Soak(const Options& options);
    ~Soak();
    // The whole run; the program's exit status.
    int Run();

private:
    struct Line {
        std::string path;
        BoundedLock control;
        // Guarded by control.
        bool open = false;
        int16_t index = -1;
        int16_t unit = -1;
        uint32_t generation = 0;
        PortMemory* memory = nullptr;
        std::vector<std::unique_ptr<PortMemory>> memories;  // every record it had, kept to the end
        std::atomic<uint32_t> completions{0};
    };

    static int32_t KALTRY_CALL Completed(RequestBlock* request);
    static int32_t KALTRY_CALL Traced(const char* text, const void* buffer, int16_t length);
    void OnCompleted(Ticket* ticket);

    bool OpenAll();
    void Worker(int number);
    void Act(int line, std::mt19937& random);
    void Storm(int number);
    bool OpenLine(int line);
    void CloseLine(int line);
    void SubmitProbe(int line);
    void SubmitRead(int line, std::mt19937& random, bool bits, bool writeArea, bool fromOtherPort = false);
    void SubmitWrite(int line, std::mt19937& random, bool bits);
    void Submit(Ticket* ticket);
    Ticket* NewTicket(int line, int8_t kind, int8_t dataType, int32_t address, int16_t count);
    void Cancel(int line, std::mt19937& random, bool underPortLock);
    void Release(int line, bool removeUnit);
    bool HoldLifecycle(BoundedHold* hold, bool mayWait);

    void Watch();
    void Stall(const std::string& what);
    int Finish(double trafficS);
    void PrintFigures(double trafficS, double drainS);
    int RunCompletionDriven();

    Options options_;
    DriverHost host_;
    Ledger ledger_;
    Registers registers_;
    std::vector<std::unique_ptr<Line>> lines_;
    BoundedLock lifecycle_;
    std::mutex slotMutex_;
    int slotOwner_[32];
    int stallMs_ = 0;

    std::atomic<bool> stopWorkers_{false};
    // Every few seconds all host threads close and reopen their share of the
    // lines together, so that opens meet (with concurrent lifecycle only).
    std::atomic<uint32_t> storm_{0};
    std::atomic<bool> stopEngineActions_{false};
    std::atomic<bool> stopWatch_{false};
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    std::vector<std::unique_ptr<CallSlot>> slots_;

    std::atomic<uint64_t> opens_{0}, closes_{0}, restartsInCompletion_{0}, crossPortSubmits_{0}, removals_{0},
        storms_{0}, flushes_{0}, statisticsReads_{0}, traceHooks_{0}, traceCalls_{0}, lockedCancels_{0},
        freeCancels_{0};
};

}  // namespace kaltry::soak
