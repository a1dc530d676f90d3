// The low-latency mode of a serial adapter: a USB adapter otherwise holds
// received characters for its latency timer (often 16 ms) before it hands
// them on, which merges frames and blurs their timestamps.
#pragma once

namespace hostemu {

enum class LowLatency {
    kSet,          // the mode was off and is now on
    kAlreadySet,   // the adapter was in low-latency mode already
    kUnsupported,  // the device has no such mode (a pseudo-terminal, a built-in UART)
    kRefused,      // the device has the mode but would not change it (no permission)
};

// Turns the mode on where the system offers it. Never fails the line: the
// result only says whether timestamps can be trusted to the character.
LowLatency TrySetLowLatency(int fd);

// A short text for a log or a warning ("set", "already set", ...).
const char* LowLatencyText(LowLatency result);

}  // namespace hostemu
