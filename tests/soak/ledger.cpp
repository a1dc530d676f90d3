/*
 * Follows a request's ticket from Take through Submitted to Completed, Released or
 * SettleAfterRelease, and counts what goes wrong on the way. active_ holds the tickets with the
 * driver; HandBack moves a ticket to pool_ with a copy of its bytes, which CheckImage later
 * compares with the live ones. The public methods take mutex_ themselves, while HandBack and
 * CheckImage expect it held. back_ wakes the waiting threads when a ticket comes back.
 */
#include "soak/ledger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kaltry::soak {
namespace {

// The host error that, together with a cleared busy byte, tells SettleAfterRelease that the driver
// let a request go.
constexpr uint16_t kHostErrorReleased = 8194;
// Bounds the stored texts; figures_.faults goes on counting past it.
constexpr size_t kFaultTextsKept = 60;
constexpr int8_t kKindRead = 4;

// Same order as kNames in StatusSlotName. The last slot has no entry here, as it collects every
// other status.
const int32_t kStatusOfSlot[kStatusSlots - 1] = {0, 10, 15, 18, 19, 21, 22, 23, 263, 320, 325};

// Status 263 gives slot 8; an unlisted status such as 7 gives slot 11, "other".
int SlotOf(int32_t status) {
    for (int i = 0; i < kStatusSlots - 1; ++i) {
        if (kStatusOfSlot[i] == status) return i;
    }
    return kStatusSlots - 1;
}

// The words complete "when it was" and "after it was" in the fault texts.
const char* StateName(TicketState state) {
    switch (state) {
        case TicketState::kIdle: return "never submitted";
        case TicketState::kInDriver: return "with the driver";
        case TicketState::kCompleted: return "completed";
        case TicketState::kReleased: return "released";
    }
    return "?";
}

const char* ReleaseName(ReleasedBy by) {
    switch (by) {
        case ReleasedBy::kFlush: return "a flush";
        case ReleasedBy::kRemoval: return "a unit removal";
        case ReleasedBy::kCancel: return "a cancel";
        case ReleasedBy::kNone: break;
    }
    return "nothing";
}

// Uses the host's own copy in asked, not the live request record.
std::string Describe(const Ticket& ticket) {
    char text[96];
    std::snprintf(text, sizeof text, "request #%u (line %d, kind %d, address %ld, count %d)", ticket.id, ticket.line,
                  ticket.asked.kind, static_cast<long>(ticket.asked.address), ticket.asked.count);
    return text;
}

}  // namespace

const char* StatusSlotName(int slot) {
    static const char* const kNames[kStatusSlots] = {"0",  "10", "15",  "18",  "19",  "21",
                                                     "22", "23", "263", "320", "325", "other"};
    return slot >= 0 && slot < kStatusSlots ? kNames[slot] : "?";
}

Ledger::Ledger(uint32_t quarantineMs) : quarantineMs_(quarantineMs) {}

Ledger::~Ledger() = default;

// Looking at the front is enough, as pool_ is oldest first. The unsigned difference survives a
// wrap of the clock: handed back at 4294967290 and taken at 5 makes 11 ms.
Ticket* Ledger::Take(int line, uint32_t generation, uint32_t nowMs) {
    std::lock_guard<std::mutex> hold(mutex_);
    Ticket* ticket = nullptr;
    if (!pool_.empty() && nowMs - pool_.front()->handedBackMs >= quarantineMs_) {
        ticket = pool_.front();
        pool_.pop_front();
        // Has to come before the memset, which wipes both the record and the copy it is compared
        // with.
        CheckImage(ticket);
        std::memset(static_cast<void*>(ticket), 0, sizeof *ticket);
    } else {
        // all_ keeps the ticket until the ledger is destroyed, so a pointer to it stays valid
        // after hand-back and while the vector grows.
        all_.emplace_back(new Ticket());
        ticket = all_.back().get();
    }
    // A fresh number for each use tells the requests that shared one ticket apart in the fault
    // texts.
    ticket->id = nextId_++;
    ticket->line = line;
    ticket->generation = generation;
    ticket->state = TicketState::kIdle;
    return ticket;
}

// Call this before the request enters the driver: a completion can run during that call or on
// another thread, and would count as a fault while the ticket is still idle.
void Ledger::Submitted(Ticket* ticket) {
    std::lock_guard<std::mutex> hold(mutex_);
    ticket->state = TicketState::kInDriver;
    active_.push_back(ticket);
    ++figures_.submitted;
}

// For a ticket that was not passed to Submitted, since active_ is left alone. The idle state makes
// CheckImage skip it, as no copy was taken.
void Ledger::Unused(Ticket* ticket, uint32_t nowMs) {
    std::lock_guard<std::mutex> hold(mutex_);
    ticket->handedBackMs = nowMs;
    ticket->state = TicketState::kIdle;
    pool_.push_back(ticket);
}

// The caller has already set the final state and any check of the values is done, because the
// bytes are frozen here as the driver left them.
void Ledger::HandBack(Ticket* ticket, uint32_t nowMs) {
    ticket->handedBackMs = nowMs;
    std::memcpy(ticket->handedBackImage, &ticket->request.busy, sizeof ticket->handedBackImage);
    std::memcpy(ticket->handedBackData, ticket->data, sizeof ticket->data);
    // The last entry fills the gap, so active_ keeps no order.
    auto it = std::find(active_.begin(), active_.end(), ticket);
    if (it != active_.end()) {
        *it = active_.back();
        active_.pop_back();
    }
    pool_.push_back(ticket);
    // Wakes all, because WaitAllBack and WaitRoom wait for different conditions and a single
    // wake-up could reach the wrong one.
    back_.notify_all();
}

// The check must not call the ledger: the mutex is already held and is not recursive.
bool Ledger::Completed(Ticket* ticket, uint32_t nowMs, const std::function<std::string(const Ticket&)>& check) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++ticket->completions;
    int32_t status = ticket->request.status;
    // Returning here also keeps the ticket from entering pool_ twice. A late second completion is
    // recognised only until the ticket is submitted again, which is what the quarantine delays.
    if (ticket->state != TicketState::kInDriver) {
        ++figures_.faults;
        if (faultTexts_.size() < kFaultTextsKept) {
            faultTexts_.push_back(Describe(*ticket) + " completed (status " + std::to_string(status) + ", completion " +
                                  std::to_string(ticket->completions) + ") when it was " + StateName(ticket->state) +
                                  (ticket->state == TicketState::kReleased
                                       ? std::string(" by ") + ReleaseName(ticket->releasedBy)
                                       : std::string()));
        }
        return false;
    }
    ticket->state = TicketState::kCompleted;
    ++figures_.completed;
    ++figures_.byStatus[SlotOf(status)];
    // After a cancel attempt the values are not compared, since the host itself may have touched
    // the record.
    if (status == 0 && ticket->asked.kind == kKindRead && !ticket->cancelTried) {
        ++figures_.valuesChecked;
        std::string wrong = check(*ticket);
        if (!wrong.empty()) {
            ++figures_.faults;
            if (faultTexts_.size() < kFaultTextsKept) faultTexts_.push_back(Describe(*ticket) + ": " + wrong);
        }
    }
    HandBack(ticket, nowMs);
    return true;
}

bool Ledger::Released(Ticket* ticket, ReleasedBy by, uint32_t nowMs) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++ticket->releases;
    // Catches a release after a completion, and a second release, before the ticket could be
    // pooled again.
    if (ticket->state != TicketState::kInDriver) {
        ++figures_.faults;
        if (faultTexts_.size() < kFaultTextsKept) {
            faultTexts_.push_back(Describe(*ticket) + " released by " + ReleaseName(by) + " when it was " +
                                  StateName(ticket->state));
        }
        return false;
    }
    ticket->state = TicketState::kReleased;
    ticket->releasedBy = by;
    ++figures_.released;
    if (by == ReleasedBy::kFlush) ++figures_.releasedByFlush;
    if (by == ReleasedBy::kRemoval) ++figures_.releasedByRemoval;
    if (by == ReleasedBy::kCancel) ++figures_.releasedByCancel;
    HandBack(ticket, nowMs);
    return true;
}

// With three requests of the line in the driver, two of them marked released, this hands back two,
// returns 1 and adds 1 to flushMissed. The one left stays in active_, where Completed can still
// settle it.
int Ledger::SettleAfterRelease(int line, ReleasedBy by, uint32_t nowMs) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Collected first, because HandBack reorders and shortens active_ and would upset a loop over
    // it.
    std::vector<Ticket*> mine;
    for (Ticket* ticket : active_) {
        if (ticket->line == line) mine.push_back(ticket);
    }
    int left = 0;
    for (Ticket* ticket : mine) {
        // Both signs are needed: a cleared busy byte with another host error is not taken as a
        // release.
        if (ticket->request.busy == 0 && ticket->request.hostError == kHostErrorReleased) {
            ticket->state = TicketState::kReleased;
            ticket->releasedBy = by;
            ++ticket->releases;
            ++figures_.released;
            if (by == ReleasedBy::kRemoval) {
                ++figures_.releasedByRemoval;
            } else {
                ++figures_.releasedByFlush;
            }
            HandBack(ticket, nowMs);
        } else if (!ticket->fromOtherPort) {
            ++left;
        }
    }
    figures_.flushMissed += static_cast<uint64_t>(left);
    return left;
}

// A snapshot: a ticket in it may come back as soon as the lock is dropped, so ask StateOf again
// before relying on it.
std::vector<Ticket*> Ledger::InDriver(int line) const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Ticket*> mine;
    for (Ticket* ticket : active_) {
        if (ticket->line == line) mine.push_back(ticket);
    }
    return mine;
}

int Ledger::InDriverCount(int line) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(
        std::count_if(active_.begin(), active_.end(), [&](const Ticket* t) { return t->line == line; }));
}

int Ledger::InDriverTotal() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(active_.size());
}

// A miss is counted but is no fault, since the request may have left the queues already.
void Ledger::NoteCancel(bool removed) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++figures_.cancelsTried;
    if (!removed) ++figures_.cancelsMissed;
}

// Set it before the cancel is made. It turns off the value check in Completed and the comparison
// in CheckImage until Take clears the ticket.
void Ledger::MarkCancelTried(Ticket* ticket) {
    std::lock_guard<std::mutex> hold(mutex_);
    ticket->cancelTried = true;
}

TicketState Ledger::StateOf(const Ticket* ticket) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return ticket->state;
}

// True at once when nothing is out; false means that some request was still with the driver when
// the time ran out.
bool Ledger::WaitAllBack(int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return back_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return active_.empty(); });
}

// A limit of 3 is met at two requests or fewer. No place is reserved, so another thread submitting
// on the line can take the room first.
bool Ledger::WaitRoom(int line, int limit, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return back_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(active_.begin(), active_.end(), [&](const Ticket* t) { return t->line == line; }) < limit;
    });
}

void Ledger::Fault(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++figures_.faults;
    if (faultTexts_.size() < kFaultTextsKept) faultTexts_.push_back(text);
}

// Reports at most one fault per call: the first changed record byte ends the check, and the data
// is compared only when the record is intact.
void Ledger::CheckImage(const Ticket* ticket) {
    if (ticket->state != TicketState::kCompleted && ticket->state != TicketState::kReleased) return;
    // A cancel from outside the port's lock is the host's own call on the
    // record; what it writes is not the driver's doing after a hand-back.
    if (ticket->cancelTried) return;
    const uint8_t* now = &ticket->request.busy;
    for (size_t i = 0; i < sizeof ticket->handedBackImage; ++i) {
        if (now[i] != ticket->handedBackImage[i]) {
            ++figures_.faults;
            if (faultTexts_.size() < kFaultTextsKept) {
                // The copy starts at busy, byte 12 of the record, so a difference at i = 3 is
                // reported as byte 15.
                faultTexts_.push_back("the driver changed byte " + std::to_string(12 + i) + " of " + Describe(*ticket) +
                                      " after it was " + StateName(ticket->state));
            }
            return;
        }
    }
    if (std::memcmp(ticket->data, ticket->handedBackData, sizeof ticket->data) != 0) {
        ++figures_.faults;
        if (faultTexts_.size() < kFaultTextsKept) {
            faultTexts_.push_back("the driver wrote into the data of " + Describe(*ticket) + " after it was " +
                                  StateName(ticket->state));
        }
    }
}

// Ignores the quarantine and leaves the tickets in pool_, so a second run counts the same change
// again. The lock is held throughout, so the difference covers just the faults found here.
int Ledger::CheckHandedBack() {
    std::lock_guard<std::mutex> hold(mutex_);
    uint64_t before = figures_.faults;
    for (const Ticket* ticket : pool_) CheckImage(ticket);
    return static_cast<int>(figures_.faults - before);
}

LedgerFigures Ledger::Figures() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return figures_;
}

std::vector<std::string> Ledger::FaultTexts() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return faultTexts_;
}

}  // namespace kaltry::soak
