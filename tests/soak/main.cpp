// kaltry-soak: the concurrency soak of the driver on the real-time host.
// `kaltry-soak --help` says what it does and how it ends.
#include "soak/options.h"
#include "soak/soak.h"

int main(int argc, char** argv) {
    kaltry::soak::Options options;
    int code = 0;
    if (!kaltry::soak::ParseOptions(argc, argv, &options, &code)) return code;
    kaltry::soak::Soak soak(options);
    return soak.Run();
}
