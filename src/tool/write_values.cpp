/*
 * Turns the texts of a write into words or bits and, after the write, names the registers whose
 * read-back differs. A CSV field takes the same path as a single text, through AddWriteValue,
 * where the area decides which of the two vectors grows. Values are appended and stay there when a
 * later one fails, so the vectors are complete only after a return of true.
 */
#include "tool/write_values.h"

#include <cstdio>

namespace kaltry::tool {

bool AddWriteValue(Area area, const std::string& text, std::vector<uint16_t>* words, std::vector<uint8_t>* bits,
                   std::string* error) {
    if (area == Area::kBits) {
        if (text != "0" && text != "1") {
            *error = "'" + text + "': a bit is 0 or 1";
            return false;
        }
        bits->push_back(text == "1" ? 1 : 0);
        return true;
    }
    uint16_t value = 0;
    if (!ParseWordValue(text, &value, error)) return false;
    words->push_back(value);
    return true;
}

bool ValuesFromCsv(const std::string& path, Area area, std::vector<uint16_t>* words, std::vector<uint8_t>* bits,
                   std::string* error) {
    std::vector<std::vector<std::string>> rows;
    if (!ReadCsvFields(path, &rows, error)) return false;
    int column = -1;
    size_t first = 0;
    if (!rows.empty()) {
        for (size_t i = 0; i < rows[0].size(); ++i) {
            // The loop runs on after a match, so the last of several 'value' columns wins.
            if (rows[0][i] == "value") column = static_cast<int>(i);
        }
        if (column >= 0) first = 1;
    }
    for (size_t r = first; r < rows.size(); ++r) {
        for (size_t i = 0; i < rows[r].size(); ++i) {
            // A row too short to reach the column adds nothing and is no error.
            if (column >= 0 && static_cast<int>(i) != column) continue;
            const std::string& field = rows[r][i];
            if (field.empty()) continue;
            std::string why;
            // The rows before the bad one keep their values in the vectors. The row number counts
            // from 1 and includes the header: r = 1 is reported as row 2.
            if (!AddWriteValue(area, field, words, bits, &why)) {
                *error = path + " row " + std::to_string(r + 1) + ": " + why;
                return false;
            }
        }
    }
    // The area fills one vector and leaves the other alone, so a failure needs both to be empty.
    if (words->empty() && bits->empty()) {
        *error = path + " holds no values";
        return false;
    }
    return true;
}

std::string CompareReadBack(const RegisterRef& reg, const std::vector<uint16_t>& wroteWords,
                            const std::vector<uint8_t>& wroteBits, const std::vector<uint16_t>& readWords,
                            const std::vector<uint8_t>& readBits) {
    std::string differences;
    int named = 0;
    int differing = 0;
    bool bitArea = reg.area == Area::kBits;
    size_t count = bitArea ? wroteBits.size() : wroteWords.size();
    for (size_t i = 0; i < count; ++i) {
        char text[80];
        RegisterRef at{-1, reg.area, reg.address + static_cast<int32_t>(i)};
        if (bitArea) {
            int wrote = wroteBits[i] != 0 ? 1 : 0;
            // -1 marks a bit that was not read back; it equals neither 0 nor 1, so a short
            // read-back counts as a difference.
            int read = i < readBits.size() ? (readBits[i] != 0 ? 1 : 0) : -1;
            if (wrote == read) continue;
            std::snprintf(text, sizeof text, "%s wrote %d, read %d", FormatRegister(at).c_str(), wrote, read);
        } else {
            // The size check comes first: a word that was not read back differs even when 0 was
            // written.
            if (i < readWords.size() && readWords[i] == wroteWords[i]) continue;
            std::snprintf(text, sizeof text, "%s wrote 0x%04X, read 0x%04X", FormatRegister(at).c_str(), wroteWords[i],
                          i < readWords.size() ? readWords[i] : 0u);
        }
        ++differing;
        if (named < 8) {
            differences += (named > 0 ? "; " : "") + std::string(text);
            ++named;
        }
    }
    // With 11 differing registers, 8 are named and the text ends in "; and 3 more".
    if (differing > named) differences += "; and " + std::to_string(differing - named) + " more";
    return differences;
}

}  // namespace kaltry::tool
