// Global allocation routines that count every allocation (linked into the
// allocation test only).
#pragma once

namespace codec_test {

// Allocations made through operator new so far, on any thread.
long AllocationCount();

}  // namespace codec_test
