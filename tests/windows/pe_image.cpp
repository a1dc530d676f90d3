/*
 * Reads a PE32 file into memory and walks it from the MZ header through the PE and section headers
 * to the export and import tables. The tables refer to each other by addresses relative to the
 * loaded image (RVAs), so the section list is built first and then used to turn each RVA into a
 * file offset. Reads and translations share one flag that failure clears and nothing sets again,
 * which lets a run of them be checked once at its end. The first failed stage returns with an
 * error text and valid still false.
 */
#include "pe_image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace kaltry::windows_test {
namespace {

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawOffset;
    uint32_t rawSize;
};

class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The sum is 64-bit so that it cannot wrap: 0xFFFFFFFF + 4 would be 3 in 32 bits and pass.
    bool Has(uint64_t offset, uint64_t length) const { return offset + length <= bytes_.size(); }

    // Little-endian: bytes 4D 5A give 0x5A4D. Out of range, it clears *ok and returns 0; success
    // leaves *ok as it was.
    uint16_t U16(uint32_t offset, bool* ok) const {
        if (!Has(offset, 2)) return *ok = false, 0;
        return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }

    uint32_t U32(uint32_t offset, bool* ok) const {
        if (!Has(offset, 4)) return *ok = false, 0;
        // Each byte is widened before the shift, since shifting a promoted int by 24 would reach
        // the sign bit.
        return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes_[offset + 2]) << 16 | static_cast<uint32_t>(bytes_[offset + 3]) << 24;
    }

    std::string Text(uint32_t offset, bool* ok) const {
        std::string text;
        for (uint32_t at = offset;; ++at) {
            // Accepts at most 4096 characters, so a missing terminator cannot drag in the rest of
            // the file.
            if (!Has(at, 1) || text.size() > 4096) return *ok = false, std::string();
            if (bytes_[at] == 0) return text;
            text.push_back(static_cast<char>(bytes_[at]));
        }
    }

    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kOrdinalFlag = 0x80000000u;

}  // namespace

PeImage ReadPeImage(const std::string& path) {
    PeImage image;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        image.error = "cannot open " + path;
        return image;
    }
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Reader data(std::move(bytes));
    bool ok = true;
    if (data.U16(0, &ok) != 0x5A4D || !ok) {
        image.error = "no MZ header";
        return image;
    }
    uint32_t pe = data.U32(0x3C, &ok);
    if (!ok || data.U32(pe, &ok) != 0x00004550u || !ok) {
        image.error = "no PE signature";
        return image;
    }
    // The signature takes 4 bytes and the COFF header 20: with pe at 0x80, coff is 0x84 and
    // optional 0x98.
    uint32_t coff = pe + 4;
    image.machine = data.U16(coff, &ok);
    uint16_t sectionCount = data.U16(coff + 2, &ok);
    uint16_t optionalSize = data.U16(coff + 16, &ok);
    image.characteristics = data.U16(coff + 18, &ok);
    uint32_t optional = coff + 20;
    image.optionalMagic = data.U16(optional, &ok);
    if (!ok || image.optionalMagic != kPe32Magic) {
        image.error = "not a PE32 optional header";
        return image;
    }
    // PE32: the data directories start at offset 96 of the optional header.
    uint32_t exportRva = data.U32(optional + 96, &ok);
    // Directory entries are 8 bytes each, and imports come second, after exports.
    uint32_t importRva = data.U32(optional + 104, &ok);
    std::vector<Section> sections;
    // The optional header's size comes from the file, as it varies with the number of directories.
    uint32_t table = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        uint32_t at = table + 40u * i;
        // Follows the field order of Section, not of the file, where each size precedes its
        // address.
        sections.push_back({data.U32(at + 12, &ok), data.U32(at + 8, &ok), data.U32(at + 20, &ok),
                            data.U32(at + 16, &ok)});
    }
    if (!ok) {
        image.error = "truncated headers";
        return image;
    }
    // For a section at RVA 0x1000 stored at 0x400, RVA 0x1234 gives 0x634. An RVA in no section
    // clears *found.
    auto offsetOf = [&](uint32_t rva, bool* found) -> uint32_t {
        for (const Section& s : sections) {
            uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva >= s.virtualAddress && rva < s.virtualAddress + span) return rva - s.virtualAddress + s.rawOffset;
        }
        *found = false;
        return 0;
    };

    // An RVA of 0 means the table is absent, which is valid and leaves the lists empty.
    if (exportRva != 0) {
        uint32_t dir = offsetOf(exportRva, &ok);
        image.exportName = data.Text(offsetOf(data.U32(dir + 12, &ok), &ok), &ok);
        image.ordinalBase = data.U32(dir + 16, &ok);
        uint32_t functionCount = data.U32(dir + 20, &ok);
        uint32_t nameCount = data.U32(dir + 24, &ok);
        uint32_t functions = offsetOf(data.U32(dir + 28, &ok), &ok);
        // A DLL without export names may have 0 for these tables, and looking that up would clear
        // ok.
        uint32_t names = nameCount != 0 ? offsetOf(data.U32(dir + 32, &ok), &ok) : 0;
        uint32_t nameOrdinals = nameCount != 0 ? offsetOf(data.U32(dir + 36, &ok), &ok) : 0;
        if (!ok || functionCount > 65536 || nameCount > functionCount) {
            image.error = "bad export directory";
            return image;
        }
        for (uint32_t i = 0; i < functionCount && ok; ++i) {
            uint32_t rva = data.U32(functions + 4 * i, &ok);
            if (rva == 0) continue;  // a hole in the ordinal range
            image.exports.push_back({image.ordinalBase + i, std::string(), rva});
        }
        for (uint32_t i = 0; i < nameCount && ok; ++i) {
            // The stored index excludes the base: index 0 with base 2 names ordinal 2.
            uint16_t index = data.U16(nameOrdinals + 2 * i, &ok);
            std::string name = data.Text(offsetOf(data.U32(names + 4 * i, &ok), &ok), &ok);
            // Matched by ordinal because skipped holes make list positions differ from table
            // indexes.
            for (PeExport& entry : image.exports) {
                if (entry.ordinal == image.ordinalBase + index) entry.name = name;
            }
        }
        if (!ok) {
            image.error = "bad export tables";
            return image;
        }
    }

    if (importRva != 0) {
        uint32_t descriptor = offsetOf(importRva, &ok);
        for (int n = 0; ok && n < 256; ++n, descriptor += 20) {
            uint32_t lookupRva = data.U32(descriptor, &ok);
            uint32_t nameRva = data.U32(descriptor + 12, &ok);
            uint32_t thunkRva = data.U32(descriptor + 16, &ok);
            // A descriptor without a name ends the list.
            if (!ok || nameRva == 0) break;
            PeImportedDll dll;
            dll.name = data.Text(offsetOf(nameRva, &ok), &ok);
            // The lookup table may be absent; the address table holds the same values in a file
            // that is not bound.
            uint32_t thunk = offsetOf(lookupRva != 0 ? lookupRva : thunkRva, &ok);
            for (int k = 0; ok && k < 65536; ++k, thunk += 4) {
                uint32_t value = data.U32(thunk, &ok);
                if (!ok || value == 0) break;
                PeImport entry{};
                // The top bit marks an import by ordinal: 0x80000014 is ordinal 20. Otherwise the
                // value is the RVA of a hint and name.
                if ((value & kOrdinalFlag) != 0) {
                    entry.byOrdinal = true;
                    entry.ordinal = static_cast<uint16_t>(value & 0xFFFF);
                } else {
                    // Hint (2 bytes), then the name.
                    entry.name = data.Text(offsetOf(value, &ok) + 2, &ok);
                }
                dll.entries.push_back(entry);
            }
            image.imports.push_back(dll);
        }
        if (!ok) {
            image.error = "bad import tables";
            return image;
        }
    }
    // Set last. Fields may be partly filled after an error, so callers check valid first.
    image.valid = true;
    return image;
}

}  // namespace kaltry::windows_test
