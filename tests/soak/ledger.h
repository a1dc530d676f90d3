// The host's account of every request it hands to the driver.
//
// Each submitted request must come back exactly once: completed (onComplete
// called) or released (by a flush, a unit removal or a cancel). A second
// completion, a completion after a release, a release after a completion,
// or a request still with the driver at the end is a fault, and so is any
// change the driver makes to a record after it handed it back (checked when
// the record is taken from the pool again, and at the end).
//
// One mutex guards the ledger. It is a leaf: nothing calls the driver while
// holding it, so the driver's threads may take it with a port lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "soak/ticket.h"

namespace kaltry::soak {

constexpr int kStatusSlots = 12;

struct LedgerFigures {
    uint64_t submitted = 0;
    uint64_t completed = 0;
    uint64_t released = 0;
    uint64_t releasedByFlush = 0;
    uint64_t releasedByRemoval = 0;
    uint64_t releasedByCancel = 0;
    uint64_t cancelsTried = 0;
    uint64_t cancelsMissed = 0;  // the cancel found the request in no queue
    uint64_t flushMissed = 0;    // a flush left a request with the driver
    uint64_t valuesChecked = 0;  // reads with status 0 whose values were compared
    uint64_t faults = 0;
    // Completions by status: 0, 10, 15, 18, 21, 22, 23, 263, 320, 325, other.
    uint64_t byStatus[kStatusSlots] = {};
};

const char* StatusSlotName(int slot);

class Ledger {
public:
    explicit Ledger(uint32_t quarantineMs);
    ~Ledger();

    // A ticket for a new request of the line: from the pool when one has
    // been back long enough (its image is checked first), else a new one.
    Ticket* Take(int line, uint32_t generation, uint32_t nowMs);
    // The ticket goes to the driver now (the host has filled the request).
    void Submitted(Ticket* ticket);
    // A request the driver refused before it held it is not with the driver
    // (a submission that never reached Driver).
    void Unused(Ticket* ticket, uint32_t nowMs);

    // onComplete. Returns false (and records the fault) when the request was
    // not with the driver. `check` runs under the ledger's lock for a read
    // that completed with status 0 and may report a wrong value.
    bool Completed(Ticket* ticket, uint32_t nowMs, const std::function<std::string(const Ticket&)>& check);
    // A release the host has observed (busy cleared, host error 8194, or a
    // cancel that answered "removed").
    bool Released(Ticket* ticket, ReleasedBy by, uint32_t nowMs);

    // After a flush or a unit removal of the line has returned: every request
    // of the line still with the driver whose record says it was released
    // is counted as released. Returns how many were left with the driver,
    // not counting requests submitted from another port's completion.
    int SettleAfterRelease(int line, ReleasedBy by, uint32_t nowMs);

    // Requests of the line still with the driver.
    std::vector<Ticket*> InDriver(int line) const;
    int InDriverCount(int line) const;
    int InDriverTotal() const;
    void NoteCancel(bool removed);
    // A cancel from outside the port's lock is about to be tried on it.
    void MarkCancelTried(Ticket* ticket);
    TicketState StateOf(const Ticket* ticket) const;

    // Waits until no request is with the driver, or the bound passes.
    bool WaitAllBack(int timeoutMs);
    // Waits until the line has fewer than `limit` requests with the driver.
    bool WaitRoom(int line, int limit, int timeoutMs);

    void Fault(const std::string& text);
    // Checks every handed-back record once more; returns the faults found.
    int CheckHandedBack();
    LedgerFigures Figures() const;
    std::vector<std::string> FaultTexts() const;

private:
    void CheckImage(const Ticket* ticket);          // lock held
    void HandBack(Ticket* ticket, uint32_t nowMs);  // lock held

    uint32_t quarantineMs_;
    mutable std::mutex mutex_;
    std::condition_variable back_;
    std::vector<std::unique_ptr<Ticket>> all_;
    std::deque<Ticket*> pool_;     // handed-back tickets, oldest first
    std::vector<Ticket*> active_;  // tickets with the driver
    uint32_t nextId_ = 1;
    LedgerFigures figures_;
    std::vector<std::string> faultTexts_;
};

}  // namespace kaltry::soak
