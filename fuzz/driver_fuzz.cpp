// Fuzz target of the whole driver, driven as a host drives it: only through
// Driver and the host's callbacks, on the host emulation's virtual clock and
// in-memory channels. The fuzzer's bytes decide the ports opened and closed,
// the requests of every kind with any fields, the characters on the line and
// how they are cut, the passing of time, cancels, flushes and channel faults
// (fuzz/driver/steps.h); fuzz/driver/host.h lists the rules checked after
// every step.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/checks.h"
#include "fuzz/driver/host.h"
#include "fuzz/driver/steps.h"
#include "fuzz/input.h"

extern "C" int32_t KALTRY_CALL LibraryStartup(void);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::LoadChecks();
    // The host loads the driver once; its start-up attaches the serial layer.
    if (LibraryStartup() != 1) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzz::Input in{bytes, size};
    fuzz::Host host;
    host.Begin(fuzz::ReadConfig(in));
    for (int step = 0; step < fuzz::kStepLimit && fuzz::RunStep(host, in); ++step) {
    }
    host.End();
    return 0;
}
