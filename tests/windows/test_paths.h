// Where the test programs find the files they check: the folder of the
// running program, where the build puts KALTRY.dll and QvRegion.dll too.
#pragma once

#include <string>

namespace kaltry::windows_test {

std::string ProgramFolder();
std::string BesideProgram(const std::string& file);

}  // namespace kaltry::windows_test
