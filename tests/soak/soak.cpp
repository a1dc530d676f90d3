/*
 * Drives random traffic through the driver from host threads and from completion routines, and
 * reports requests that are lost or hold wrong data. A line's port, unit and generation belong to
 * whoever holds its `control` lock; the ledger tracks where each ticket is, and the registers
 * judge what reads return. Run starts the simulator, the driver's host and the watch, opens the
 * ports and lets the traffic go; Finish then quiets the completion routines, drains, closes and
 * counts faults. Meanwhile the watch ends the process when a call, or the flow of requests as a
 * whole, stops moving.
 */
#include "soak/soak.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "e2e/sim_process.h"
#include "hostemu/channels.h"
#include "hostemu/posix/realtime_clock.h"
#include "hostemu/queues.h"

namespace kaltry::soak {
namespace {

constexpr int8_t kKindProbe = 3;
constexpr int8_t kKindRead = 4;
constexpr int8_t kKindWrite = 5;
constexpr int8_t kKindCancel = 7;
constexpr int8_t kBits = 0;
constexpr int8_t kWords = 1;
constexpr int32_t kRegWords = 0;  // "D"
constexpr int32_t kRegBits = 1;   // "I"
constexpr int32_t kStatusNoResponse = 21;
constexpr uint32_t kQuarantineMs = 3000;
// Port indexes from the driver must be below this before they may index slotOwner_.
constexpr int kMaxLines = 32;
constexpr int kStormPeriodS = 3;

// The driver calls back through plain function pointers that carry no context, so the static
// routines find their Soak here. That allows one running Soak per process. Run sets it before the
// host starts and clears it after the host has stopped.
Soak* current = nullptr;

using Ms = std::chrono::milliseconds;

int Uniform(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// True once in inN draws on average: 6 gives one in six, 1 is always true.
bool Chance(std::mt19937& random, int inN) { return Uniform(random, 1, inN) == 1; }

// The generator of a thread the driver runs on (the timer thread, a
// channel's reader), seeded once per thread.
std::mt19937& EngineRandom() {
    // The seed comes from the thread id and not from `--seed`, so choices made in completion
    // routines can differ between two runs with the same seed.
    thread_local std::mt19937 random(static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    return random;
}

std::string StationList(int lines) {
    std::string list;
    for (int line = 0; line < lines; ++line) list += (line > 0 ? "," : "") + std::to_string(StationOf(line));
    return list;
}

}  // namespace

Soak::Soak(const Options& options) : options_(options), ledger_(kQuarantineMs), registers_(options.lines) {
    // -1 marks a port index that no line holds.
    for (int& owner : slotOwner_) owner = -1;
    for (int line = 0; line < options_.lines; ++line) lines_.emplace_back(new Line());
}

Soak::~Soak() { current = nullptr; }

// ---- completion and trace routines -------------------------------------------

int32_t KALTRY_CALL Soak::Completed(RequestBlock* request) {
    Soak* soak = current;
    // The driver hands back the block it was given. The cast to the ticket around it holds only
    // while `request` is the first member of Ticket.
    if (soak != nullptr) soak->OnCompleted(reinterpret_cast<Ticket*>(request));
    return 0;
}

int32_t KALTRY_CALL Soak::Traced(const char*, const void*, int16_t) {
    Soak* soak = current;
    if (soak != nullptr) soak->traceCalls_.fetch_add(1);
    return 0;
}

// Books the completion, then may act as a host would from inside one: restart the line, cancel, or
// submit to another port. Locks are only tried here, never waited for. This thread runs with the
// port's lock held, and a host thread that holds `control` may be inside the driver waiting for
// that lock, so waiting for `control` would leave both stuck.
void Soak::OnCompleted(Ticket* ticket) {
    int32_t status = ticket->request.status;
    if (!ledger_.Completed(ticket, NowMs(), [&](const Ticket& done) { return registers_.Check(done); })) return;
    Line& line = *lines_[static_cast<size_t>(ticket->line)];
    line.completions.fetch_add(1);
    // A completion during one of the host's own calls is a refusal on the
    // submitting thread; only the exchange engine's completions, which run
    // with the port's lock held, act.
    if (DriverHost::InsideDriver() || stopEngineActions_.load()) return;
    std::mt19937& random = EngineRandom();
    int number = ticket->line;

    if (options_.completionDriven) {
        // The probe sent when a port opens completes here too. Letting it submit a read would
        // start a second chain beside the one RunCompletionDriven starts, and the port would no
        // longer have one read at a time.
        if (ticket->asked.kind != kKindRead) return;
        BoundedHold control;
        if (control.TryLock(&line.control) && line.open) SubmitRead(number, random, false, false);
        return;
    }
    if (options_.lifecycle && options_.lifecycleInCompletion && status == kStatusNoResponse && Chance(random, 2)) {
        BoundedHold control;
        BoundedHold lifecycle;
        // The ticket may belong to an earlier opening of the line, in which case its time-out says
        // nothing about the present port. The lifecycle lock is tried last, once the line is known
        // to qualify.
        if (control.TryLock(&line.control) && line.open && ticket->generation == line.generation &&
            HoldLifecycle(&lifecycle, false)) {
            restartsInCompletion_.fetch_add(1);
            CloseLine(number);
            OpenLine(number);
        }
        return;
    }
    if (options_.lockedCancel && Chance(random, 6)) {
        BoundedHold control;
        // The generation must match for the `true` below to hold: the lock this thread runs under
        // is that of the port the ticket was sent to, not of one opened later.
        if (control.TryLock(&line.control) && line.open && ticket->generation == line.generation) {
            Cancel(number, random, true);
        }
    }
    if (options_.crossPort && Chance(random, 5)) {
        // The draw can give this same line. Its `control`, if taken for the cancel above, has been
        // released by then, so the try below can still succeed.
        int other = Uniform(random, 0, options_.lines - 1);
        Line& target = *lines_[static_cast<size_t>(other)];
        BoundedHold control;
        if (control.TryLock(&target.control) && target.open && ledger_.InDriverCount(other) < options_.outstanding) {
            crossPortSubmits_.fetch_add(1);
            // The last argument marks the ticket as submitted without the target port's lock.
            // Cancel reads the mark and does not apply its strict rule to such a request.
            SubmitRead(other, random, false, false, true);
        }
    }
}

// ---- requests ----------------------------------------------------------------

Ticket* Soak::NewTicket(int line, int8_t kind, int8_t dataType, int32_t address, int16_t count) {
    // The caller holds the line's `control`, since index, unit and generation are read here and
    // must belong to the same opening.
    Line& state = *lines_[static_cast<size_t>(line)];
    Ticket* ticket = ledger_.Take(line, state.generation, NowMs());
    // A copy apart from the request block, because Cancel overwrites request.kind, while the
    // register check and the fault texts still need what was first asked.
    ticket->asked = Asked{kind, dataType, address, count};
    RequestBlock& request = ticket->request;
    request.kind = kind;
    request.port = state.index;
    request.unit = state.unit;
    request.data = ticket->data;
    request.dataType = dataType;
    request.width = dataType == kBits ? 1 : 16;
    request.regType = dataType == kBits ? kRegBits : kRegWords;
    request.address = address;
    request.count = count;
    request.onComplete = &Soak::Completed;
    // The poison lets Registers::Check see bytes written past the end of a read, so it must be in
    // place before the driver gets the ticket. Writes and probes put their own data over it.
    std::memset(ticket->data, kPoison, sizeof ticket->data);
    return ticket;
}

void Soak::Submit(Ticket* ticket) {
    // The ledger is told first: the request may complete on another thread, or within the call
    // itself, before Call returns.
    ledger_.Submitted(ticket);
    host_.Call(&ticket->request);
}

void Soak::SubmitRead(int line, std::mt19937& random, bool bits, bool writeArea, bool fromOtherPort) {
    int16_t count;
    int32_t address;
    if (bits) {
        count = static_cast<int16_t>(Uniform(random, 1, 48));
        // The start is chosen so that the last bit stays in the area: 48 bits start at 552 at the
        // latest and end at 599.
        address = Uniform(random, kBitAreaFirst, kBitAreaLast - count + 1);
    } else if (writeArea) {
        count = static_cast<int16_t>(Uniform(random, 1, 8));
        // Eight words start between 3000 and 3008, so the last one is at most 3015, the end of the
        // write area.
        address = Uniform(random, kWriteAreaFirst, kWriteAreaFirst + kWriteAreaWords - count);
    } else {
        // Mostly small reads, which meet in grouped frames.
        count = static_cast<int16_t>(Chance(random, 4) ? Uniform(random, 5, 16) : Uniform(random, 1, 4));
        address = Uniform(random, kWordAreaFirst, kWordAreaLast - count + 1);
    }
    Ticket* ticket = NewTicket(line, kKindRead, bits ? kBits : kWords, address, count);
    // Set before Submit, after which a completion or a cancel on another thread may already read
    // it.
    ticket->fromOtherPort = fromOtherPort;
    Submit(ticket);
}

void Soak::SubmitWrite(int line, std::mt19937& random, bool bits) {
    if (bits) {
        int16_t count = static_cast<int16_t>(Uniform(random, 1, 16));
        int32_t address = Uniform(random, kBitWriteFirst, kBitWriteFirst + kBitWriteBits - count);
        Ticket* ticket = NewTicket(line, kKindWrite, kBits, address, count);
        // Clears the poison, so that bits not set in the loop are written as 0 and not as whatever
        // the poison holds.
        std::memset(ticket->data, 0, sizeof ticket->data);
        for (int k = 0; k < count; ++k) {
            // Bits go low end first within each byte: bit 10 is 0x04 in byte 1.
            if (Chance(random, 2)) ticket->data[k / 8] = static_cast<uint8_t>(ticket->data[k / 8] | (1u << (k % 8)));
        }
        Submit(ticket);
        return;
    }
    int16_t count = static_cast<int16_t>(Uniform(random, 1, 4));
    int32_t address = Uniform(random, kWriteAreaFirst, kWriteAreaFirst + kWriteAreaWords - count);
    Ticket* ticket = NewTicket(line, kKindWrite, kWords, address, count);
    uint16_t values[4];
    for (int i = 0; i < count; ++i) values[i] = static_cast<uint16_t>(Uniform(random, 0, 0xFFFF));
    std::memcpy(ticket->data, values, sizeof(uint16_t) * static_cast<size_t>(count));
    // Must precede Submit: once the driver has the write, a read queued on the same line may
    // return the new values and be checked before Submit is back.
    registers_.Writing(line, address, values, count);
    Submit(ticket);
}

// Registers the line's station as a unit. The station number goes as text into the ticket's own
// data area, right behind the probe block that points to it, so the text lives as long as the
// ticket does.
void Soak::SubmitProbe(int line) {
    Line& state = *lines_[static_cast<size_t>(line)];
    Ticket* ticket = NewTicket(line, kKindProbe, kWords, 0, 1);
    UnitProbeBlock* probe = reinterpret_cast<UnitProbeBlock*>(ticket->data);
    std::memset(ticket->data, 0, sizeof ticket->data);
    char* text = reinterpret_cast<char*>(ticket->data) + sizeof(UnitProbeBlock);
    std::snprintf(text, sizeof ticket->data - sizeof(UnitProbeBlock), "%d", StationOf(line));
    probe->addressText = text;
    // Replaces the old unit that NewTicket copied in. If the call leaves the field alone, the line
    // ends up with -1 and not with a unit it no longer has.
    ticket->request.unit = -1;
    Submit(ticket);
    // Registration writes the unit before the probe is queued; nothing of
    // the exchange writes it afterwards.
    state.unit = ticket->request.unit;
}

// Cancels one of the line's requests. Under the port's lock (from a
// completion routine of that port) nothing of the exchange can move it
// meanwhile: not found means already completed.
void Soak::Cancel(int line, std::mt19937& random, bool underPortLock) {
    Line& state = *lines_[static_cast<size_t>(line)];
    std::vector<Ticket*> candidates = ledger_.InDriver(line);
    // Requests from before a close are left out: they carry the old port index, which the driver
    // may since have given to another line.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const Ticket* t) { return t->generation != state.generation; }),
                     candidates.end());
    if (candidates.empty()) return;
    Ticket* ticket = candidates[static_cast<size_t>(Uniform(random, 0, static_cast<int>(candidates.size()) - 1))];
    (underPortLock ? lockedCancels_ : freeCancels_).fetch_add(1);
    // Told to the ledger before the call, because without the port's lock the request can complete
    // while the cancel is under way.
    if (!underPortLock) ledger_.MarkCancelTried(ticket);
    // The cancel is made with the request's own block, so its kind is overwritten for good.
    // `asked` still holds the first one.
    ticket->request.kind = kKindCancel;
    int32_t result = host_.Call(&ticket->request);
    // The low byte alone carries the answer: a result of 0x0100 counts as not removed.
    bool removed = (result & 0xFF) != 0;
    ledger_.NoteCancel(removed);
    if (removed) {
        // A miss is a fault only when the ledger still has the request with the driver after the
        // call. A request that completed first is a normal miss, and one from another port's
        // completion was submitted outside this lock, so it is not judged.
        ledger_.Released(ticket, ReleasedBy::kCancel, NowMs());
    } else if (underPortLock && options_.strict && !ticket->fromOtherPort &&
               ledger_.StateOf(ticket) == TicketState::kInDriver) {
        ledger_.Fault("a cancel under the port's lock found request #" + std::to_string(ticket->id) + " of line " +
                      std::to_string(line) + " in no queue, and it has not been completed");
    }
}

// A flush, or a unit removal, then every request it released is counted.
void Soak::Release(int line, bool removeUnit) {
    // The line must be open and its `control` held. The status is checked first; then the ledger
    // settles what the call released and returns how many requests are still with the driver,
    // which is a fault in strict runs alone.
    Line& state = *lines_[static_cast<size_t>(line)];
    int32_t status = removeUnit ? host_.RemoveUnit(state.index, state.unit) : host_.Flush(state.index);
    if (status != 0) {
        ledger_.Fault(std::string(removeUnit ? "removing the unit of" : "flushing") + " line " + std::to_string(line) +
                      " (port " + std::to_string(state.index) + ") gave status " + std::to_string(status));
    }
    (removeUnit ? removals_ : flushes_).fetch_add(1);
    int left = ledger_.SettleAfterRelease(line, removeUnit ? ReleasedBy::kRemoval : ReleasedBy::kFlush, NowMs());
    if (left > 0 && options_.strict) {
        ledger_.Fault(std::string(removeUnit ? "a unit removal" : "a flush") + " of line " + std::to_string(line) +
                      " left " + std::to_string(left) + " request(s) with the driver");
    }
    // The line has no unit now. The probe registers a new one before `control` is given up, so the
    // next request for the line does not carry the removed unit.
    if (removeUnit) SubmitProbe(line);
}

// ---- opening and closing -------------------------------------------------------

bool Soak::HoldLifecycle(BoundedHold* hold, bool mayWait) {
    // True means the open or close may go ahead, not that a lock is held: with concurrent
    // lifecycle the hold stays empty. Where both locks are used, the line's `control` is taken
    // first and this one second; the reverse order could deadlock. Completion routines pass false
    // for mayWait and skip the restart when the lock is busy.
    if (options_.concurrentLifecycle) return true;
    return mayWait ? hold->LockFor(&lifecycle_, stallMs_) : hold->TryLock(&lifecycle_);
}

bool Soak::OpenLine(int line) {
    Line& state = *lines_[static_cast<size_t>(line)];
    PortMemory* memory = state.memory;
    // Fresh memory is zeroed; a reused record is handed over as the last close left it. Earlier
    // records stay in `memories`, so a driver that still touches the record of a closed port
    // reaches memory that has not been freed or given to another port.
    if (memory == nullptr || !options_.reuseRecords) {
        state.memories.emplace_back(new PortMemory());
        memory = state.memories.back().get();
        std::memset(static_cast<void*>(&memory->record), 0, sizeof memory->record);
        std::memset(static_cast<void*>(memory->units), 0, sizeof memory->units);
        state.memory = memory;
    }
    int16_t index = -1;
    int32_t status = host_.Open(state.path, memory, &index);
    opens_.fetch_add(1);
    if (status != 0) {
        ledger_.Fault("opening line " + std::to_string(line) + " (" + state.path + ") gave status " +
                      std::to_string(status));
        return false;
    }
    if (index < 0 || index >= kMaxLines) {
        ledger_.Fault("opening line " + std::to_string(line) + " gave port index " + std::to_string(index));
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        int owner = slotOwner_[index];
        // A line may find its own number here, but another line's number means that two open ports
        // share one index. The slot is then taken over all the same, so the later line counts as
        // the owner.
        if (owner >= 0 && owner != line) {
            ledger_.Fault("lines " + std::to_string(owner) + " and " + std::to_string(line) +
                          " were both given port index " + std::to_string(index) +
                          ": two opens at the same moment took one slot");
        }
        slotOwner_[index] = line;
    }
    // These three come before the probe, because NewTicket copies the index and the generation.
    // The new generation is what sets tickets of earlier openings apart.
    state.open = true;
    state.index = index;
    ++state.generation;
    if (options_.traceHook && !options_.completionDriven) host_.HookTrace(index, &Soak::Traced, 0);
    SubmitProbe(line);
    return true;
}

void Soak::CloseLine(int line) {
    Line& state = *lines_[static_cast<size_t>(line)];
    // Closing a closed line does nothing, so Storm and Finish can call this for each of their
    // lines without asking first.
    if (!state.open) return;
    // Flushed while the port still exists, so that the requests in it are booked as released
    // before the index becomes invalid.
    Release(line, false);
    int16_t index = state.index;
    // Given up before the close: once the driver has freed the slot, another
    // line's open may be handed it at once.
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        // If another line was given the same index, the entry names that line and must stay.
        if (slotOwner_[index] == line) slotOwner_[index] = -1;
    }
    int32_t status = host_.Close(index);
    closes_.fetch_add(1);
    if (status != 0) {
        ledger_.Fault("closing line " + std::to_string(line) + " (port " + std::to_string(index) + ") gave status " +
                      std::to_string(status));
    }
    state.open = false;
    state.index = -1;
    state.unit = -1;
}

// Opens the lines one after another from the calling thread, then waits for the probes. True means
// that each line is open and that all probes came back within the host's bound.
bool Soak::OpenAll() {
    for (int line = 0; line < options_.lines; ++line) {
        Line& state = *lines_[static_cast<size_t>(line)];
        BoundedHold control;
        control.LockFor(&state.control, stallMs_);
        if (!OpenLine(line)) return false;
    }
    return ledger_.WaitAllBack(host_.WaitBoundMs());
}

// ---- host threads --------------------------------------------------------------

void Soak::Worker(int number) {
    // From here on this thread's calls into the driver show in its slot, which is how Watch can
    // see one that does not return.
    DriverHost::ReportCallsIn(slots_[static_cast<size_t>(number)].get());
    // Each thread gets its own sequence from the one seed: with seed 1, threads 0 and 1 start from
    // 7919 and 7920. The product may wrap, which is harmless for unsigned values.
    std::mt19937 random(options_.seed * 7919u + static_cast<uint32_t>(number));
    uint32_t stormSeen = 0;
    while (!stopWorkers_.load()) {
        // Compared for difference, not counted: a thread that was busy through two storms takes
        // part in one.
        if (storm_.load() != stormSeen) {
            stormSeen = storm_.load();
            Storm(number);
            continue;
        }
        int line = Uniform(random, 0, options_.lines - 1);
        Line& state = *lines_[static_cast<size_t>(line)];
        // Held to the end of the turn, so whatever Act does to the line happens under it.
        BoundedHold control;
        if (!control.LockFor(&state.control, stallMs_)) {
            Stall("host thread " + std::to_string(number) + " waited more than " + std::to_string(stallMs_) +
                  " ms for line " + std::to_string(line) + ": a call on its port has not returned");
            return;
        }
        if (!state.open) {
            BoundedHold lifecycle;
            if (options_.lifecycle && HoldLifecycle(&lifecycle, true)) OpenLine(line);
            continue;
        }
        if (ledger_.InDriverCount(line) >= options_.outstanding) {
            // Something other than a new request, or wait for room.
            int pick = Uniform(random, 0, 49);
            if (pick < 2 && options_.freeCancel) {
                Cancel(line, random, false);
            } else if (pick == 2 && options_.flush) {
                Release(line, false);
            } else {
                // Given up before the wait of up to 50 ms. Kept, it would make the completion
                // routines' tries for this line fail and hold up other host threads that pick it.
                control.Release();
                ledger_.WaitRoom(line, options_.outstanding, 50);
            }
            continue;
        }
        Act(line, random);
    }
}

void Soak::Act(int line, std::mt19937& random) {
    Line& state = *lines_[static_cast<size_t>(line)];
    // Out of 100 turns: 30 word reads, 10 bit reads, 15 word writes, 15 reads of the write area, 5
    // bit writes, 8 cancels, 3 flushes, 1 unit removal, 6 statistics reads, 6 trace hooks and 1
    // close. When an option is off its share passes idle and is not given to the others. The
    // caller holds `control` on an open line with room for a request.
    int pick = Uniform(random, 1, 100);
    if (pick <= 30) return SubmitRead(line, random, false, false);
    if (pick <= 40) return SubmitRead(line, random, true, false);
    if (pick <= 55) return SubmitWrite(line, random, false);
    if (pick <= 70) return SubmitRead(line, random, false, true);
    if (pick <= 75) return SubmitWrite(line, random, true);
    if (pick <= 83) {
        if (options_.freeCancel) Cancel(line, random, false);
        return;
    }
    if (pick <= 86) {
        if (options_.flush) Release(line, false);
        return;
    }
    if (pick <= 87) {
        if (options_.removeUnits) Release(line, true);
        return;
    }
    if (pick <= 93) {
        if (options_.statistics) {
            uint32_t frames = 0;
            std::string name;
            // One read in three also clears the counters. The name of the first counter is
            // compared as well, so a good status with the wrong table is still a fault.
            int32_t status = host_.Statistics(state.index, Chance(random, 3), &frames, &name);
            statisticsReads_.fetch_add(1);
            if (status != 0 || name != "Frames Transmitted") {
                ledger_.Fault("statistics of line " + std::to_string(line) + ": status " + std::to_string(status) +
                              ", first counter named '" + name + "'");
            }
        }
        return;
    }
    if (pick <= 99) {
        if (options_.traceHook) {
            host_.HookTrace(state.index, &Soak::Traced, static_cast<uint8_t>(Uniform(random, 0, 2)));
            traceHooks_.fetch_add(1);
        }
        return;
    }
    if (options_.lifecycle) {
        BoundedHold lifecycle;
        if (!HoldLifecycle(&lifecycle, true)) return;
        CloseLine(line);
        // Half of the closed lines open again at once, the rest when a host
        // thread next picks them.
        if (Chance(random, 2)) OpenLine(line);
    }
}

// Closes this thread's share of the lines, then opens them again, while the
// other host threads do the same with theirs.
void Soak::Storm(int number) {
    std::vector<int> mine;
    // The shares are disjoint and together cover the lines: with 6 threads and 32 lines, thread 1
    // has 1, 7, 13, 19, 25 and 31.
    for (int line = number; line < options_.lines; line += options_.threads) mine.push_back(line);
    // The whole share is closed before any of it is opened, so many port indexes are free at once
    // and several threads ask for them together. That is the case in which OpenLine could find one
    // index given to two lines.
    for (int pass = 0; pass < 2; ++pass) {
        for (int line : mine) {
            BoundedHold control;
            if (!control.LockFor(&lines_[static_cast<size_t>(line)]->control, stallMs_)) {
                Stall("host thread " + std::to_string(number) + " waited more than " + std::to_string(stallMs_) +
                      " ms for line " + std::to_string(line) + ": a call on its port has not returned");
            }
            if (pass == 0) {
                // `control` is released between the passes, so a host thread not yet in the storm
                // may have opened the line already. The second pass therefore asks before it
                // opens.
                CloseLine(line);
            } else if (!lines_[static_cast<size_t>(line)]->open) {
                OpenLine(line);
            }
        }
    }
}

// ---- the stall watch -----------------------------------------------------------

void Soak::Stall(const std::string& what) {
    // The first thread to see a deadlock reports it and ends the process;
    // any other waits here for that.
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) {
        std::mutex never;
        std::unique_lock<std::mutex> hold(never);
        std::condition_variable().wait(hold);
    }
    // Recorded before PrintFigures runs, so that the deadlock is in the list of faults it prints.
    ledger_.Fault("deadlock: " + what);
    std::fprintf(stderr, "kaltry-soak: deadlock: %s\n", what.c_str());
    for (const auto& slot : slots_) {
        // 0 means that the thread is not in a call.
        uint32_t since = slot->sinceMs.load();
        if (since != 0) {
            std::fprintf(stderr, "kaltry-soak:   %s is inside Driver (kind %d, port %d) for %u ms\n", slot->who.c_str(),
                         slot->kind.load(), slot->port.load(), NowMs() - since);
        }
    }
    PrintFigures(options_.durationS, 0);
    // _exit does not flush the C streams, so without these two calls buffered output, the figures
    // among it, could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    if (options_.stallBacktrace) {
        std::string command = "gdb -p " + std::to_string(getpid()) +
                              " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 1>&2";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "kaltry-soak: gdb could not show the stacks\n");
    }
    // Threads are stuck inside the driver: nothing can be closed or joined.
    _exit(4);
}

// Looks for two kinds of standstill: a single call that has not returned, and calls that do return
// while no request comes back. The second needs its own test because the slots look normal then.
void Soak::Watch() {
    uint64_t lastBack = 0;
    uint32_t lastProgressMs = NowMs();
    std::unique_lock<std::mutex> hold(watchMutex_);
    while (!stopWatch_.load()) {
        // Looks every 200 ms or so, or at once when Run signals the end. The mutex is free during
        // the wait, which lets Run's own waits use it.
        watchWake_.wait_for(hold, Ms(200));
        uint32_t now = NowMs();
        for (const auto& slot : slots_) {
            uint32_t since = slot->sinceMs.load();
            if (since != 0 && now - since > static_cast<uint32_t>(stallMs_)) {
                Stall(slot->who + " has been inside Driver (kind " + std::to_string(slot->kind.load()) + ", port " +
                      std::to_string(slot->port.load()) + ") for " + std::to_string(now - since) + " ms");
            }
        }
        LedgerFigures figures = ledger_.Figures();
        uint64_t back = figures.completed + figures.released;
        // With nothing at the driver there is nothing to come back, so idle time restarts the
        // clock and does not count towards a stall.
        if (back != lastBack || ledger_.InDriverTotal() == 0) {
            lastBack = back;
            // The unsigned difference stays right when the millisecond clock wraps: from
            // 0xFFFFFF00 to 0x100 is 512 ms.
            lastProgressMs = now;
        } else if (now - lastProgressMs > static_cast<uint32_t>(stallMs_)) {
            Stall("no request has come back for " + std::to_string(now - lastProgressMs) + " ms while " +
                  std::to_string(ledger_.InDriverTotal()) + " are with the driver");
        }
    }
}

// ---- the run -------------------------------------------------------------------

int Soak::Run() {
    current = this;
    // The low bit is forced on, so the chosen seed is never 0. It is stored back, because the
    // simulator, the workers and the printed line must all use the same one.
    if (options_.seed == 0)
        options_.seed =
            static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007u) | 1u;
    std::printf("kaltry-soak: seed %u (repeat with --seed %u), %d lines, %d host threads, %.1f s%s\n", options_.seed,
                options_.seed, options_.lines, options_.threads, options_.durationS,
                options_.completionDriven ? ", completion-driven" : "");
    std::fflush(stdout);

    // `--pattern` fills the registers with the values that Registers expects, and the stations are
    // 1 up to the number of lines, as StationOf gives them.
    std::vector<std::string> arguments = {"--baud",
                                          "38400",
                                          "--turnaround",
                                          "1",
                                          "--pattern",
                                          "--stations",
                                          StationList(options_.lines),
                                          "--seed",
                                          std::to_string(options_.seed)};
    if (!options_.completionDriven) {
        // A few lost and garbled answers everywhere (retries), and one line
        // whose station often does not answer at all (time-outs).
        arguments.insert(arguments.end(),
                         {"--fault", "kind=silence,probability=0.01", "--fault", "kind=checksum,probability=0.01"});
        // The silent station is the last line's own, so the time-outs stay on that line: with 32
        // lines it is station 32. A single line is spared, as it would have no healthy line beside
        // it.
        if (options_.lines > 1) {
            arguments.insert(arguments.end(), {"--fault", "station=" + std::to_string(StationOf(options_.lines - 1)) +
                                                              ",kind=silence,probability=0.6"});
        }
    }
    e2e::SimProcess simulator;
    std::string error;
    if (!simulator.Start(options_.lines, arguments, 30000, &error)) {
        std::fprintf(stderr, "kaltry-soak: cannot start the simulator %s: %s\n", e2e::SimulatorProgram(),
                     error.c_str());
        return 3;
    }
    for (int line = 0; line < options_.lines; ++line)
        lines_[static_cast<size_t>(line)]->path = simulator.Path(static_cast<size_t>(line));
    if (!host_.Start(options_.library, options_.timeoutMs, &error)) {
        std::fprintf(stderr, "kaltry-soak: %s\n", error.c_str());
        return 3;
    }
    // Set before the watch starts and before the first lock is taken, since both read it. A wait
    // bound of 5000 ms gives 20000, one of 10000 gives 30000.
    stallMs_ = options_.stallMs > 0 ? options_.stallMs : std::max(20000, 3 * host_.WaitBoundMs());

    // One slot more than there are host threads: the last is the main thread's. All are made
    // before the watch starts, because it walks the vector without a lock.
    for (int number = 0; number <= options_.threads; ++number) {
        slots_.emplace_back(new CallSlot());
        slots_.back()->who = number < options_.threads ? "host thread " + std::to_string(number) : "the main thread";
    }
    DriverHost::ReportCallsIn(slots_.back().get());
    std::thread watch(&Soak::Watch, this);

    int code = 0;
    if (!OpenAll()) {
        ledger_.Fault("the ports were not all opened and registered within " + std::to_string(host_.WaitBoundMs()) +
                      " ms");
        PrintFigures(0, 0);
        // A failed opening still takes the way out below, so the watch is joined and the host
        // stopped as after a full run.
        code = 3;
    } else if (options_.completionDriven) {
        code = RunCompletionDriven();
    } else {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int number = 0; number < options_.threads; ++number) workers.emplace_back(&Soak::Worker, this, number);
        {
            std::unique_lock<std::mutex> hold(watchMutex_);
            auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options_.durationS));
            auto nextStorm = start + std::chrono::seconds(kStormPeriodS);
            while (std::chrono::steady_clock::now() < end) {
                watchWake_.wait_until(hold, std::min(end, nextStorm));
                if (std::chrono::steady_clock::now() >= nextStorm && options_.lifecycle &&
                    options_.concurrentLifecycle) {
                    // Workers compare storm_ with the value they last saw; storms_ is kept for the
                    // figures.
                    storm_.fetch_add(1);
                    storms_.fetch_add(1);
                    nextStorm += std::chrono::seconds(kStormPeriodS);
                }
            }
        }
        // Workers look at this between turns, so each finishes its turn before the join. The watch
        // keeps running through the joins and Finish and still catches a call that hangs there.
        stopWorkers_.store(true);
        for (std::thread& worker : workers) worker.join();
        double trafficS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        code = Finish(trafficS);
    }
    {
        std::lock_guard<std::mutex> hold(watchMutex_);
        // Changed under the mutex, so the signal cannot fall between the watch's test of the flag
        // and its wait.
        stopWatch_.store(true);
        watchWake_.notify_all();
    }
    watch.join();
    // The host stops before the simulator and before `current` is cleared, so completions that
    // arrive during the stop still find their Soak and are booked.
    host_.Stop();
    simulator.Kill(SIGTERM);
    current = nullptr;
    return code;
}

int Soak::Finish(double trafficS) {
    auto drainStart = std::chrono::steady_clock::now();
    // No completion routine acts any more, and none is still acting: each
    // holds its line's control while it does.
    stopEngineActions_.store(true);
    for (auto& line : lines_) {
        BoundedHold control;
        if (!control.LockFor(&line->control, stallMs_)) Stall("a completion routine's call on a port has not returned");
    }
    // The wait comes before the lines are closed: CloseLine flushes, and a request the driver had
    // forgotten might then be booked as released and not reported as lost.
    if (!ledger_.WaitAllBack(host_.WaitBoundMs())) {
        for (int line = 0; line < options_.lines; ++line) {
            for (const Ticket* ticket : ledger_.InDriver(line)) {
                Line& state = *lines_[static_cast<size_t>(line)];
                ledger_.Fault("lost: request #" + std::to_string(ticket->id) + " (line " + std::to_string(line) +
                              ", kind " + std::to_string(ticket->asked.kind) +
                              (ticket->fromOtherPort ? ", submitted from another port's completion" : "") +
                              (ticket->generation != state.generation ? ", to a port closed since" : "") +
                              (state.open ? "" : ", the line is closed") + ") was neither completed nor released " +
                              std::to_string(host_.WaitBoundMs()) + " ms after the traffic stopped");
            }
        }
    }
    for (int line = 0; line < options_.lines; ++line) {
        BoundedHold control;
        control.LockFor(&lines_[static_cast<size_t>(line)]->control, stallMs_);
        CloseLine(line);
    }
    // Asked after the last close, since an open port may rightly own timers.
    int live = hostemu::RealTimeLiveTimerCount();
    if (live != 0) ledger_.Fault(std::to_string(live) + " host timer(s) still exist after every port was closed");
    // Timer misuse is a fault in strict runs; otherwise it becomes a note below the figures and
    // leaves the exit status alone.
    int misuse = hostemu::RealTimeMisuseCount();
    if (misuse != 0 && options_.strict) {
        ledger_.Fault("the driver used a timer id after the timer was deleted, " + std::to_string(misuse) + " time(s)");
    }
    if (hostemu::QueueMisuseCount() != 0) {
        ledger_.Fault("queue rules broken " + std::to_string(hostemu::QueueMisuseCount()) +
                      " time(s) (a request appended while in a queue, or a null queue or request)");
    }
    ledger_.CheckHandedBack();
    double drainS = std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count();
    PrintFigures(trafficS, drainS);
    if (misuse != 0 && !options_.strict) std::printf("  note: timer ids used after deletion: %d\n", misuse);
    // Read after the last check, so that faults found while closing count as well.
    return ledger_.Figures().faults == 0 ? 0 : 1;
}

void Soak::PrintFigures(double trafficS, double drainS) {
    // One copy serves the whole report. What is still with the driver is worked out from it: 100
    // submitted, 90 completed and 8 released leave 2.
    LedgerFigures f = ledger_.Figures();
    std::printf("kaltry-soak: %.1f s of traffic, %.1f s to drain and close\n", trafficS, drainS);
    std::printf(
        "  requests: %llu submitted, %llu completed, %llu released (%llu by flush or close, %llu by unit removal, "
        "%llu by cancel), %llu with the driver\n",
        static_cast<unsigned long long>(f.submitted), static_cast<unsigned long long>(f.completed),
        static_cast<unsigned long long>(f.released), static_cast<unsigned long long>(f.releasedByFlush),
        static_cast<unsigned long long>(f.releasedByRemoval), static_cast<unsigned long long>(f.releasedByCancel),
        static_cast<unsigned long long>(f.submitted - f.completed - f.released));
    std::printf("  completions by status:");
    for (int slot = 0; slot < kStatusSlots; ++slot) {
        if (f.byStatus[slot] != 0)
            std::printf(" %s: %llu", StatusSlotName(slot), static_cast<unsigned long long>(f.byStatus[slot]));
    }
    std::printf(
        "\n  reads compared with the registers: %llu; cancels: %llu tried (%llu under the port's lock, %llu from "
        "host threads), %llu found nothing; flushes that left requests behind: %llu\n",
        static_cast<unsigned long long>(f.valuesChecked), static_cast<unsigned long long>(f.cancelsTried),
        static_cast<unsigned long long>(lockedCancels_.load()), static_cast<unsigned long long>(freeCancels_.load()),
        static_cast<unsigned long long>(f.cancelsMissed), static_cast<unsigned long long>(f.flushMissed));
    std::printf(
        "  ports: %llu opens, %llu closes (%llu restarts from a completion, %llu storms), %llu flushes, %llu unit "
        "removals, "
        "%llu statistics reads, %llu trace hooks (%llu trace calls), %llu submissions to other ports from "
        "completions\n",
        static_cast<unsigned long long>(opens_.load()), static_cast<unsigned long long>(closes_.load()),
        static_cast<unsigned long long>(restartsInCompletion_.load()), static_cast<unsigned long long>(storms_.load()),
        static_cast<unsigned long long>(flushes_.load()), static_cast<unsigned long long>(removals_.load()),
        static_cast<unsigned long long>(statisticsReads_.load()), static_cast<unsigned long long>(traceHooks_.load()),
        static_cast<unsigned long long>(traceCalls_.load()), static_cast<unsigned long long>(crossPortSubmits_.load()));
    std::printf("  faults: %llu\n", static_cast<unsigned long long>(f.faults));
    for (const std::string& text : ledger_.FaultTexts()) std::printf("    %s\n", text.c_str());
    std::fflush(stdout);
}

// One read per port, the next submitted from the completion of the last:
// the port's frame rate is what the poll tick allows.
int Soak::RunCompletionDriven() {
    std::mt19937 random(options_.seed);
    for (int line = 0; line < options_.lines; ++line) {
        BoundedHold control;
        control.LockFor(&lines_[static_cast<size_t>(line)]->control, stallMs_);
        // Starts one chain per port. From here OnCompleted submits each next read, and this thread
        // only measures.
        SubmitRead(line, random, false, false);
    }
    // Settle for a second, then count from a cleared statistics image.
    {
        std::unique_lock<std::mutex> hold(watchMutex_);
        watchWake_.wait_for(hold, Ms(1000));
    }
    std::vector<uint32_t> startCompletions(static_cast<size_t>(options_.lines));
    for (int line = 0; line < options_.lines; ++line) {
        Line& state = *lines_[static_cast<size_t>(line)];
        BoundedHold control;
        control.LockFor(&state.control, stallMs_);
        uint32_t frames = 0;
        std::string name;
        host_.Statistics(state.index, true, &frames, &name);
        // The counter has run since the port opened and includes the probe, so the start value is
        // kept and subtracted later.
        startCompletions[static_cast<size_t>(line)] = state.completions.load();
    }
    auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> hold(watchMutex_);
        auto end = start + std::chrono::duration<double>(options_.durationS);
        while (std::chrono::steady_clock::now() < end) watchWake_.wait_until(hold, end);
    }
    std::vector<double> rates;
    double elapsed = 0;
    std::vector<double> completionRates;
    for (int line = 0; line < options_.lines; ++line) {
        Line& state = *lines_[static_cast<size_t>(line)];
        BoundedHold control;
        control.LockFor(&state.control, stallMs_);
        uint32_t frames = 0;
        std::string name;
        host_.Statistics(state.index, false, &frames, &name);
        // Each port's window ends when its counters are read.
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // 200 frames in 20 s give 10.00. Each port is divided by its own time, because the ports
        // are read one after another.
        rates.push_back(frames / elapsed);
        completionRates.push_back((state.completions.load() - startCompletions[static_cast<size_t>(line)]) / elapsed);
    }
    // A copy is sorted, because the list by port below needs the rates in line order.
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    int atTick = 0;
    for (double rate : rates) {
        sum += rate;
        // At 20 s, 198 frames give 9.90 and do not count.
        atTick += rate >= 9.95 ? 1 : 0;
    }
    // With an even number of ports the median shown is the upper of the two middle values: the
    // 17th of 32.
    std::printf(
        "kaltry-soak: completion-driven, %d ports, %.1f s: frames/s per port min %.2f, median %.2f, mean %.2f, "
        "max %.2f (the poll tick allows 10); %d of %d ports at 9.95 or more\n",
        options_.lines, elapsed, sorted.front(), sorted[sorted.size() / 2], sum / rates.size(), sorted.back(), atTick,
        options_.lines);
    std::printf("  frames/s by port:");
    for (size_t i = 0; i < rates.size(); ++i) std::printf("%s %.2f", i % 8 == 0 ? "\n   " : "", rates[i]);
    std::printf("\n  completions/s by port:");
    for (size_t i = 0; i < completionRates.size(); ++i)
        std::printf("%s %.2f", i % 8 == 0 ? "\n   " : "", completionRates[i]);
    std::printf("\n");
    // Finish also ends the chains: once it has stopped the completion actions, a finished read
    // submits no other.
    return Finish(options_.durationS);
}

}  // namespace kaltry::soak
