// One call that returns the whole host emulation to its state after load,
// between tests: channels closed and memory channels removed (registered
// channel kinds stay), timers deleted and the virtual clock at 0 and
// selected, the service log, the recorder, the parameters and the
// serial-driver layer cleared, and no host operation set to fail (see
// host_faults.h). Queues live in the caller's memory and are the caller's
// to discard. Call it while no driver routine runs.
#pragma once

namespace hostemu {

void ResetHostEmulation();

}  // namespace hostemu
