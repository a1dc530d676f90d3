// The driver parameters of a parameter file (--ini), checked before the
// driver reads them: a key of [Kaltry] that the driver does not know is
// warned about (with the name it resembles), a value outside what the
// driver and the frames can carry is refused:
//   InitType         0 to 2, a row of the register-type table (0 D, 1 I, 2 S)
//   MaxBits          16 to 512: at least one 16-bit word a block, and
//                    the answer to a read of MaxBits bits within the
//                    driver's 600 characters (kFrameBitLimit)
//   InitUnitAddress  0 to 9999, four decimal digits on the line
//   ExtraDebug       any number (0 off)
// Sections other than [Kaltry] are not the driver's and are warned about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaltry::tool {

struct DriverParameterRange {
    const char* key;
    int32_t low;
    int32_t high;
};

// The four parameters and their ranges.
const std::vector<DriverParameterRange>& DriverParameterRanges();

// Looks at what the parameter store holds (loaded from `file`). False with
// *error for a value out of range; *warnings gets a sentence for each
// unknown key or section.
bool CheckDriverParameters(const std::string& file, std::vector<std::string>* warnings, std::string* error);

}  // namespace kaltry::tool
