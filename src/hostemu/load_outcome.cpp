// The names of the loader's outcomes, shared by the POSIX and Windows loaders.
#include "hostemu/loader.h"

namespace hostemu {

const char* LoadOutcomeName(LoadOutcome outcome) {
    switch (outcome) {
        case LoadOutcome::kLoaded: return "loaded";
        case LoadOutcome::kOpenFailed: return "not loadable";
        case LoadOutcome::kEntryMissing: return "entry missing";
        case LoadOutcome::kRefused: return "refused";
    }
    return "unknown";
}

}  // namespace hostemu
