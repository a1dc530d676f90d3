// A reader of the export and import tables of a 32-bit PE file, for the
// checks of the DLL files themselves. It reads the file as data (nothing is
// loaded or run) and checks every offset against the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaltry::windows_test {

struct PeExport {
    uint32_t ordinal;
    std::string name;  // empty for an export by ordinal only
    uint32_t rva;
};

struct PeImport {
    bool byOrdinal;
    uint16_t ordinal;  // when byOrdinal
    std::string name;  // otherwise
};

struct PeImportedDll {
    std::string name;
    std::vector<PeImport> entries;
};

struct PeImage {
    bool valid = false;
    std::string error;  // why it is not valid
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optionalMagic = 0;
    std::string exportName;  // the DLL name in the export directory
    uint32_t ordinalBase = 0;
    std::vector<PeExport> exports;
    std::vector<PeImportedDll> imports;
};

PeImage ReadPeImage(const std::string& path);

}  // namespace kaltry::windows_test
