// The parameter store behind ParameterGetInt: integer values under a section
// and a key, loaded from INI text or set by a test. Sections and keys compare
// without regard to case. The store is a fixed table; nothing is allocated.
//
// INI text: "[Section]" lines open a section; "Key = value" lines set a value
// in the current section; blank lines and lines starting with ';' or '#' are
// skipped, and a ';' or '#' after a value starts a comment. Values are
// decimal with an optional sign, or hexadecimal after "0x" (up to 0xFFFFFFFF,
// read as a 32-bit pattern). A later value for the same key replaces the
// earlier one. Lines that fit none of these forms are counted and skipped.
#pragma once

#include <cstdint>

namespace hostemu {

constexpr int kParameterLimit = 128;
constexpr int kParameterNameBytes = 48;
constexpr int kParameterLookupLog = 256;

struct ParameterLoad {
    int values;        // values stored
    int badLines;      // lines skipped as malformed (or for lack of room)
    int firstBadLine;  // 1-based number of the first such line, 0 when none
};

// Adds the text's values to the store.
ParameterLoad LoadParametersFromString(const char* text);
// Same for a file; returns false (and stores nothing) when it cannot be read.
bool LoadParametersFromFile(const char* path, ParameterLoad* result);

// Parses one value the way the INI reader does; false when it is malformed.
bool ParseParameterValue(const char* text, int32_t* value);

bool SetParameter(const char* section, const char* key, int32_t value);
void ClearParameter(const char* section, const char* key);
void ClearParameters();
// The stored value, if any.
bool FindParameter(const char* section, const char* key, int32_t* value);

// The stored values, one by one, in table order (for a host that checks a
// file's keys): false past the last.
struct ParameterValue {
    char section[kParameterNameBytes];
    char key[kParameterNameBytes];
    int32_t value;
};
bool ParameterAt(int index, ParameterValue* value);

// Every ParameterGetInt call is logged (the first kParameterLookupLog in full).
struct ParameterLookup {
    char section[kParameterNameBytes];
    char key[kParameterNameBytes];
    int32_t defaultValue;
    int32_t result;
    bool found;
};

int ParameterLookupCount();
const ParameterLookup* ParameterLookupAt(int index);  // null past the log
void ClearParameterLookups();

}  // namespace hostemu
