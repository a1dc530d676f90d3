/*
 * Finds the folder of the running executable and checks that a path names an existing file rather
 * than a directory.
 */
#include "tool/program_path.h"

#include <windows.h>

#include <string>

namespace kaltry::tool {

std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that does not fit comes back cut, with the buffer size as its length.
    if (length == 0 || length >= sizeof path) return "";
    std::string folder(path, length);
    size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "" : folder.substr(0, slash);
}

bool FileReadable(const std::string& path) {
    if (path.empty()) return false;
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

const char* DriverLibraryName() { return "KALTRY.dll"; }

}  // namespace kaltry::tool
