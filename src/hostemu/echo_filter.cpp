/*
 * Removes the echo of a sent frame from received characters, keeping its progress in the
 * EchoFilter so that an echo may arrive split over several calls.
 */
#include "hostemu/echo_filter.h"

#include <cstring>

namespace hostemu {

void ExpectEcho(EchoFilter* filter, const char* frame, int length) {
    if (length <= 0 || length > kEchoFrameBytes) {
        filter->length = 0;
    } else {
        std::memcpy(filter->frame, frame, static_cast<size_t>(length));
        filter->length = length;
    }
    filter->matched = 0;  // what was held of an earlier frame never finished: stale
}

int FilterEcho(EchoFilter* filter, const char* in, int length, char* out, bool* dropped) {
    *dropped = false;
    int written = 0;
    int i = 0;
    while (i < length && filter->length > 0) {
        // With frame "ABC", input "ABCD" drops the echo and passes "D", while "ABX" passes whole.
        if (in[i] == filter->frame[filter->matched]) {
            ++filter->matched;
            ++i;
            if (filter->matched == filter->length) {
                ++filter->framesDropped;
                filter->charactersDropped += filter->length;
                filter->length = 0;
                filter->matched = 0;
                *dropped = true;
            }
            continue;
        }
        // Not the echo: what was held is the start of something else.
        std::memcpy(out, filter->frame, static_cast<size_t>(filter->matched));
        written = filter->matched;
        filter->length = 0;
        filter->matched = 0;
    }
    // Held characters are not in this copy; if the input ends in mid-match, nothing is left and 0
    // is returned. The buffers must not overlap.
    std::memcpy(out + written, in + i, static_cast<size_t>(length - i));
    return written + (length - i);
}

}  // namespace hostemu
