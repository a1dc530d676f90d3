// Characters that cannot answer the frame in flight: read from the channel
// and thrown away, so that they are never left for a later exchange.
#include "host/region.h"
#include "link/receive.h"

namespace kaltry {
namespace {

// A channel that keeps handing out characters is left after this many reads
// (36,000 characters); the next transmission reads it again.
constexpr int kDiscardReads = 60;

}  // namespace

bool DiscardWaiting(const PortContext& ctx) {
    PortRecord* port = ctx.port;
    bool sound = true;
    for (int i = 0; i < kDiscardReads; ++i) {
        int16_t count = kFrameCapacity;
        int16_t result = ChannelRead(port->channel, port->rxBuffer, &count);
        // A failed read leaves its characters in the channel; one that hands
        // over more than asked has overrun rxBuffer. Either way what waits in
        // the channel cannot be trusted until a later read empties it.
        if (result != 0 || count > kFrameCapacity) {
            sound = false;
            break;
        }
        if (count <= 0) break;
    }
    port->rxLength = 0;
    ctx.state->channelSuspect = !sound;
    return sound;
}

}  // namespace kaltry
