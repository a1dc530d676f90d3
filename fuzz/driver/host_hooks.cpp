// What the host's onComplete does when a step has armed it.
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

void Host::ArmCompletionHook(CompletionAction action, int h, int other) {
    hookArmed_ = true;
    hookAction_ = action;
    hookPort_ = h;
    hookOther_ = other;
}

// The host's onComplete at work: one request or port operation of its own.
void Host::RunCompletionHook() {
    hookArmed_ = false;
    ++completionDepth_;
    HostPort& port = ports_[hookPort_];
    switch (hookAction_) {
        case CompletionAction::kSubmitRead: {
            Slot* slot = NewSlot(kaltry::kKindRead, IndexOf(hookPort_), 2, 0xA5);
            if (slot == nullptr) break;
            slot->request()->dataType = kaltry::kDataWords;
            slot->request()->count = 1;
            slot->request()->address = 100;
            Submit(slot);
            break;
        }
        case CompletionAction::kClose:
        case CompletionAction::kCloseAndOpenOther:
            if (port.open) SubmitPlain(kaltry::kKindClosePort, port.index);
            // A record whose port is still in its completion is not handed to
            // an open: the other port's memory is.
            if (hookAction_ == CompletionAction::kCloseAndOpenOther && hookOther_ != hookPort_ &&
                !ports_[hookOther_].open) {
                Open(hookOther_, 2, hostemu::MemoryName(ports_[hookOther_].channel), 0);
            }
            break;
        case CompletionAction::kFlush: SubmitPlain(kaltry::kKindFlushPort, IndexOf(hookPort_)); break;
        default: {
            Slot* slot = NewSlot(kaltry::kKindUnitProbe, IndexOf(hookPort_), sizeof(UnitProbeBlock), 0);
            if (slot == nullptr) break;
            slot->text = Guarded(2, 0);
            slot->text.bytes()[0] = '7';
            slot->data.as<UnitProbeBlock>()->addressText = reinterpret_cast<const char*>(slot->text.bytes());
            Submit(slot);
            break;
        }
    }
    --completionDepth_;
}

}  // namespace fuzz
