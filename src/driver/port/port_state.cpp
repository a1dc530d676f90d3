#include "port/port_state.h"

namespace kaltry {

PortState portStates[KALTRY_PORT_LIMIT];

}  // namespace kaltry
