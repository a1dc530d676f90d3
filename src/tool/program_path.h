// Where this program is, and whether a file can be read: for finding the
// driver library beside the command.
#pragma once

#include <string>

namespace kaltry::tool {

// The folder of the running program, "" when the system does not say.
std::string ProgramFolder();
bool FileReadable(const std::string& path);
// The driver library's file name on this system: "libkaltry.so", "KALTRY.dll".
const char* DriverLibraryName();

}  // namespace kaltry::tool
