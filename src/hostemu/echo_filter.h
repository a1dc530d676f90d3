// The echo of our own frame: a 2-wire RS-485 bus, and some adapters, give
// every character the host sends straight back to its receiver, before the
// controller's answer. A channel notes each frame just before it writes it
// (ExpectEcho) and passes what it receives through FilterEcho: characters
// that repeat the frame from its start are held back, and dropped once the
// whole frame has come back; at the first character that differs, the
// held ones are handed on after all, with the rest, and the frame is no
// longer looked for. An answer never repeats its command (it carries "OK"
// or "ER" where the command carries "010"), so a line without echo loses
// nothing and only waits for that first differing character.
//
// Portable, no allocation; the caller serialises the calls (the channel's
// own guard).
#pragma once

#include <cstdint>

namespace hostemu {

constexpr int kEchoFrameBytes = 1024;  // longer frames are not looked for

struct EchoFilter {
    char frame[kEchoFrameBytes];
    int length;   // 0: no frame looked for
    int matched;  // characters of the frame received (held back) so far
    int64_t framesDropped;
    int64_t charactersDropped;
};

void ExpectEcho(EchoFilter* filter, const char* frame, int length);

// Writes what passes into out (room for length + kEchoFrameBytes
// characters) and returns how many; sets *dropped when this call
// completed an echo.
int FilterEcho(EchoFilter* filter, const char* in, int length, char* out, bool* dropped);

}  // namespace hostemu
