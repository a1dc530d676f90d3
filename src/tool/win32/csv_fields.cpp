#include "tool/write_values.h"

namespace kaltry::tool {

// The Windows build has no CSV library.
bool ReadCsvFields(const std::string& path, std::vector<std::vector<std::string>>* rows, std::string* error) {
    (void)rows;
    *error = "--from " + path + ": values from a file are not available on Windows; give them on the command line";
    return false;
}

}  // namespace kaltry::tool
