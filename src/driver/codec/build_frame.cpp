// Placeholder until the frame encoder lands.
#include "codec/build_frame.h"

namespace kaltry {

int32_t BuildFrame(PortRecord*) { return 0; }

}  // namespace kaltry
