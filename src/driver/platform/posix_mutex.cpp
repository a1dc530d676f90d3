#include "platform/mutex.h"

namespace kaltry {

uintptr_t CurrentThreadTag() { return static_cast<uintptr_t>(pthread_self()); }

}  // namespace kaltry
