/*
 * Finds the folder of the running program through the /proc/self/exe link and tests whether a file
 * can be read.
 */
#include "tool/program_path.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace kaltry::tool {

std::string ProgramFolder() {
    char path[PATH_MAX];
    // readlink adds no terminating null, so one byte is kept free for it.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return "";
    *slash = '\0';
    return path;
}

bool FileReadable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

const char* DriverLibraryName() { return "libkaltry.so"; }

}  // namespace kaltry::tool
