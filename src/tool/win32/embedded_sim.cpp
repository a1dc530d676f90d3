// Windows has no pseudo-terminals, so the demo has no simulator of its own
// there: Start says what to run instead.
#include "tool/embedded_sim.h"

namespace kaltry::tool {

EmbeddedSimulator::~EmbeddedSimulator() { Stop(); }

bool EmbeddedSimulator::Start(const kaltry::sim::LineConfig&, int, std::FILE*, int, std::string* error) {
    *error =
        "the demo needs pseudo-terminals, which Windows does not have; run kaltry-sim.exe --device COMx on one "
        "end of a null-modem pair of COM ports and kaltry read --port COMy on the other";
    return false;
}

void EmbeddedSimulator::Stop() {}

void EmbeddedSimulator::OnReady(void*, const std::vector<std::string>&) {}

}  // namespace kaltry::tool
