// The checks the host makes after every step and at each completion.
#include "fuzz/driver/host.h"

#include <cstdio>
#include <cstring>

#include "fuzz/driver/answers.h"
#include "fuzz/driver/host_parts.h"
#include "fuzz/support/checks.h"
#include "fuzz/support/fail.h"
#include "host/region.h"
#include "hostemu/memory_channel.h"
#include "hostemu/queues.h"
#include "hostemu/virtual_clock.h"

namespace fuzz {

// Expects a successful request with a data block and a valid hostPort, as Completed ensures. It
// cuts out the part of the stream the driver can have used and asks the answer functions whether
// the delivered values can come from it.
void Host::CheckValues(Slot* slot) {
    RequestBlock* request = slot->request();
    HostPort& port = ports_[slot->hostPort];
    RefreshWrites(port);
    bool fresh = Enabled(Check::kFreshAnswers);
    // The count must have grown since submission. A success with the count unchanged would rest on
    // an answer to some earlier frame.
    if (fresh && port.writesSeen <= slot->writesAtSubmit) {
        Fail("values", "kind %d succeeded before any frame was written for it", request->kind);
    }
    // What the driver has read of the line: all but what still waits.
    size_t read = port.stream.size() - static_cast<size_t>(hostemu::MemoryPending(port.channel));
    // With 30 characters pushed, 4 still waiting and the mark at 20, the text is characters 20 to
    // 25. Without the freshness check it starts at 0, so older answers count too.
    size_t from = fresh ? port.writeMark : 0;
    std::string text = from < read ? port.stream.substr(from, read - from) : std::string();
    const uint16_t* values = slot->data.as<uint16_t>();
    bool carried = true;
    switch (request->kind) {
        // A write brings back no values, so an OK marker is all that can be asked for.
        case kaltry::kKindWrite: carried = CarriesOk(text); break;
        case kaltry::kKindRead:
            if (request->dataType == kaltry::kDataWords) {
                carried = WordsCarried(text, values, request->count);
            } else if (request->dataType == kaltry::kDataBits) {
                // The copy from submission stands for what the data area held before the driver
                // stored any bits.
                carried = BitsCarried(text, values, reinterpret_cast<const uint16_t*>(slot->dataAtSubmit.data()),
                                      request->count, request->address, Enabled(Check::kWholeBitAnswers));
            } else if (request->dataType == kaltry::kDataText) {
                carried = TextCarried(text, reinterpret_cast<const char*>(slot->data.bytes()));
            }
            break;
        default: break;
    }
    if (!carried) {
        Fail("values", "kind %d (data type %d, count %d, address %d) succeeded with values its answer did not carry",
             request->kind, request->dataType, request->count, request->address);
    }
}

// Deferred requests are settled first because the checks below judge by owner. An unsettled one
// that is already finished would still count as the driver's and be reported as lost.
void Host::AfterStep() {
    SettleDeferred();
    for (HostPort& port : ports_) RefreshWrites(port);
    CheckOwnedBusy();
    CheckQueues();
    CheckHandedBack();
    CheckMemory();
}

// A request the driver owns keeps busy at 1; one that lost it without a
// completion was released, which only a flush, a unit removal or a close of
// its own port may do.
void Host::CheckOwnedBusy() {
    for (Slot& slot : slots_) {
        // Released has already handed back what a flush or unit removal let go, so a slot still
        // found here with busy 0 has no valid reason for it.
        if (slot.owner != Owner::kDriver || slot.request()->busy != 0) continue;
        Fail("completed once", "kind %d (status %d) lost busy without a completion or a release", slot.request()->kind,
             slot.request()->status);
    }
}

// Compares ownership and queues in both directions: every queued request must belong to the driver
// and to this port, and every request the driver owns must have been met in some queue. Closed
// ports are walked too, since a close may leave requests queued.
void Host::CheckQueues() {
    // A new number for each pass saves clearing the marks: a slot stamped 5 counts as not yet met
    // in pass 6.
    ++queueWalk_;
    for (int h = 0; h < kHostPorts; ++h) {
        PortRecord* record = ports_[h].port();
        for (RequestQueue* queue : {&record->pendingQueue, &record->sentQueue}) {
            int walked = 0;
            for (RequestBlock* request = QueueFirst(queue); request != nullptr; request = QueueNext(request)) {
                Slot* slot = SlotOf(request);
                if (slot == nullptr)
                    Fail("queues", "port %d queues %p, which is no request of the host", h, (void*)request);
                if (slot->owner != Owner::kDriver) Fail("queues", "port %d queues a request handed back", h);
                if (slot->hostPort != h)
                    Fail("queues", "port %d queues a request admitted to port %d", h, slot->hostPort);
                // The stamp is shared by all queues of the pass, so this also catches a request
                // linked into both queues of a port, or a queue that loops back on itself.
                if (slot->queueWalk == queueWalk_) Fail("queues", "a request sits twice in port %d's queues", h);
                slot->queueWalk = queueWalk_;
                if (++walked > static_cast<int>(kSlotLimit + kEndSlots))
                    Fail("queues", "port %d's queue does not end", h);
            }
            if (QueueCount(queue) != walked) Fail("queues", "count %d for %d requests", QueueCount(queue), walked);
        }
    }
    for (const Slot& slot : slots_) {
        // A slot without this pass's stamp was met in no queue, so nothing is left that could
        // complete it.
        if (slot.owner == Owner::kDriver && slot.queueWalk != queueWalk_) {
            Fail("completed once", "kind %d admitted to port %d is in no queue: lost", slot.request()->kind,
                 slot.hostPort);
        }
    }
    // These counters come from the host emulation, which notes misuse during the calls. Reading
    // them here reports it at the step where it happened.
    if (hostemu::QueueMisuseCount() != 0)
        Fail("host interfaces", "%u queue calls broke the queue rules", hostemu::QueueMisuseCount());
    if (hostemu::TimerMisuseCount() != 0)
        Fail("host interfaces", "%d timer calls on timers that do not exist", hostemu::TimerMisuseCount());
    if (hostemu::ChannelMisuseCount() != 0)
        Fail("host interfaces", "%d channel calls on handles not open", hostemu::ChannelMisuseCount());
}

void Host::CheckHandedBack() {
    for (Slot& slot : slots_) {
        // A slot that was never submitted may still be filled in by the host and has no copies to
        // compare with.
        if (slot.owner != Owner::kHost || !slot.everSubmitted) continue;
        if (!Same(slot.record, slot.recordCopy) || !Same(slot.data, slot.dataCopy)) {
            Fail("handed back", "kind %d was changed after it was handed back", slot.request()->kind);
        }
    }
}

// Guard bytes reveal writes past a block, while the kHostByte fields reveal writes to fields
// inside it that belong to the host.
void Host::CheckMemory() {
    for (const Slot& slot : slots_) {
        if (!slot.record.Intact() || !slot.data.Intact() || !slot.text.Intact()) {
            Fail("inside its block", "a guard byte after a request's blocks changed");
        }
    }
    for (int h = 0; h < kHostPorts; ++h) {
        const HostPort& port = ports_[h];
        const PortRecord* record = port.port();
        bool intact = port.record.Intact();
        for (uint8_t byte : record->hostReserved) intact = intact && byte == kHostByte;
        for (uint8_t byte : record->statisticsRest) intact = intact && byte == kHostByte;
        // Tables from earlier opens are included, so a write through a pointer kept from before a
        // close is found as well.
        for (const Guarded& table : port.unitTables) {
            intact = intact && table.Intact();
            const UnitEntry* units = table.as<UnitEntry>();
            // The entry count comes from the table's own size, so an empty table is passed over
            // whatever unit count the open declared.
            for (size_t i = 0; i < table.size() / sizeof(UnitEntry); ++i) {
                intact = intact && units[i].reserved[0] == kHostByte && units[i].reserved[1] == kHostByte;
            }
        }
        if (!intact) Fail("inside its block", "port %d: the host's bytes of its record or unit table changed", h);
    }
}

}  // namespace fuzz
