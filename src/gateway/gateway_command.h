// kaltry gateway: the words after "gateway" on the command line.
#pragma once

namespace kaltry::gateway {

// argv[first] is "gateway". Returns the program's exit code.
int RunGateway(int argc, char** argv, int first);

}  // namespace kaltry::gateway
