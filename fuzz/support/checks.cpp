/*
 * Keeps a table of named checks that can be switched on or off through the environment variable
 * KALTRY_FUZZ_CHECKS. LoadChecks cuts the variable at its commas and hands each item to Apply,
 * which changes the matching rows; Enabled then reads a row by its enum value. LoadChecks has to
 * run before the first use of Enabled, or the defaults apply.
 */
#include "fuzz/support/checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {
namespace {

// The rows must stand in the order of the Check enum, since Enabled uses the enum value as the
// index.
struct CheckRow {
    const char* name;
    bool on;  // the default
};

// A check waiting for a mend is off until the behaviour it holds is in the
// driver; every one is on now.
CheckRow checks[static_cast<int>(Check::kCount)] = {
    {"fresh-answers", true}, {"whole-bit-answers", true}, {"refused-trace-hook", true},
    {"null-blocks", true},   {"station-range", true},
};

// The item may end at a comma rather than a NUL, so its length is passed and bounds each
// comparison.
void Apply(const char* item, size_t length) {
    if (length < 2 || (item[0] != '+' && item[0] != '-')) {
        std::fprintf(stderr, "KALTRY_FUZZ_CHECKS: '%.*s' is not +name or -name; ignored\n", static_cast<int>(length),
                     item);
        return;
    }
    bool on = item[0] == '+';
    bool all = length == 4 && std::strncmp(item + 1, "all", 3) == 0;
    bool found = false;
    for (CheckRow& row : checks) {
        // Equal lengths are required, so a mere prefix of a name matches nothing.
        if (all || (std::strlen(row.name) == length - 1 && std::strncmp(row.name, item + 1, length - 1) == 0)) {
            row.on = on;
            found = true;
        }
    }
    if (!found) {
        std::fprintf(stderr, "KALTRY_FUZZ_CHECKS: no check named '%.*s'; the names are:", static_cast<int>(length - 1),
                     item + 1);
        for (const CheckRow& row : checks) std::fprintf(stderr, " %s", row.name);
        std::fprintf(stderr, "\n");
    }
}

}  // namespace

// Items apply from left to right: "-all,+null-blocks" leaves only null-blocks on.
void LoadChecks() {
    const char* list = std::getenv("KALTRY_FUZZ_CHECKS");
    while (list != nullptr && *list != '\0') {
        const char* comma = std::strchr(list, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - list) : std::strlen(list);
        if (length > 0) Apply(list, length);
        list = comma != nullptr ? comma + 1 : nullptr;
    }
    std::fprintf(stderr, "checks switched off:");
    bool any = false;
    for (const CheckRow& row : checks) {
        if (!row.on) {
            std::fprintf(stderr, " %s", row.name);
            any = true;
        }
    }
    std::fprintf(stderr, "%s\n", any ? "" : " none");
}

bool Enabled(Check check) { return checks[static_cast<int>(check)].on; }

}  // namespace fuzz
