// Files of one test run, and other programs run to their end.
#pragma once

#include <string>
#include <vector>

namespace kaltry::e2e {

// A path in a fresh folder of this test run.
std::string ScratchPath(const std::string& name);

// Runs a program (argv[0] its path) to its end, bounded (SIGKILL after
// timeoutMs); its standard output in *out. Its exit status, -1 when killed.
int RunProgram(const std::vector<std::string>& argv, std::string* out, int timeoutMs = 60000);

}  // namespace kaltry::e2e
