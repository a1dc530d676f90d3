/*
 * Builds paths from the running executable's folder, so they do not depend on the current
 * directory.
 */
#include "test_paths.h"

#include <windows.h>

namespace kaltry::windows_test {

std::string ProgramFolder() {
    char path[MAX_PATH] = "";
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    size_t slash = folder.find_last_of("\\/");
    // A failed lookup gives length 0, hence no slash and ".".
    return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

std::string BesideProgram(const std::string& file) { return ProgramFolder() + "\\" + file; }

}  // namespace kaltry::windows_test
