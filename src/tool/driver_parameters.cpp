/*
 * Judges the loaded parameter store entry by entry. CheckDriverParameters walks the store by
 * index, filters on the section, looks the key up in the range table and compares the value with
 * that row's bounds. Foreign sections and unknown keys only add a warning, while a value out of
 * bounds ends the walk with an error. Lower and Distance serve the lookup and the suggested
 * spelling.
 */
#include "tool/driver_parameters.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "hostemu/parameters.h"
#include "tool/block_plan.h"

namespace kaltry::tool {
namespace {

constexpr const char* kSection = "Kaltry";

std::string Lower(const std::string& text) {
    std::string lower = text;
    // tolower is defined only for EOF and unsigned char values, so a negative char must be cast
    // first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Edits from one name to the other, without regard to case.
size_t Distance(const std::string& a, const std::string& b) {
    std::string x = Lower(a);
    std::string y = Lower(b);
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        // Only one row of the edit table is kept, so diagonal holds the previous row's left
        // neighbour, which row[j - 1] has already overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

}  // namespace

const std::vector<DriverParameterRange>& DriverParameterRanges() {
    static const std::vector<DriverParameterRange> ranges = {
        {"InitType", 0, 2},           {"MaxBits", 16, kFrameBitLimit},
        {"InitUnitAddress", 0, 9999}, {"ExtraDebug", INT32_MIN, INT32_MAX},
        {"BackToBack", 0, 1},         {"InterFrameGap", 0, 32767}};  // ms, a timer period
    return ranges;
}

bool CheckDriverParameters(const std::string& file, std::vector<std::string>* warnings, std::string* error) {
    hostemu::ParameterValue value{};
    for (int i = 0; hostemu::ParameterAt(i, &value); ++i) {
        std::string section = value.section;
        std::string key = value.key;
        if (Lower(section) != Lower(kSection)) {
            warnings->push_back(file + ": [" + section + "] " + key +
                                " is ignored: the driver reads its parameters from [Kaltry]");
            continue;
        }
        const DriverParameterRange* known = nullptr;
        const DriverParameterRange* nearest = nullptr;
        size_t nearestDistance = 3;  // suggest a name at most two edits away
        for (const DriverParameterRange& range : DriverParameterRanges()) {
            if (Lower(range.key) == Lower(key)) known = &range;
            size_t distance = Distance(range.key, key);
            // Strictly less, so a tie keeps the earlier table row. MaxBit is one edit from MaxBits
            // and gets it suggested; Baud is at least three from every row and gets no hint.
            if (distance < nearestDistance) {
                nearestDistance = distance;
                nearest = &range;
            }
        }
        if (known == nullptr) {
            std::string hint = nearest != nullptr ? " (did you mean " + std::string(nearest->key) + "?)" : "";
            warnings->push_back(file + ": " + key + " is not a driver parameter" + hint +
                                "; it is ignored (the driver reads InitType, MaxBits, InitUnitAddress, ExtraDebug, "
                                "BackToBack, InterFrameGap)");
            continue;
        }
        // Both bounds are allowed: InitType = 2 passes, 3 is refused. Warnings gathered before a
        // refusal stay in the list.
        if (value.value < known->low || value.value > known->high) {
            *error = file + ": " + known->key + " = " + std::to_string(value.value) + " is out of range: give " +
                     std::to_string(known->low) + " to " + std::to_string(known->high);
            return false;
        }
    }
    return true;
}

}  // namespace kaltry::tool
