// Whether the values of a successful read came from its answer.
//
// The text given is what the controller side put on the line for the port
// (the whole of it, or only what came after the frame was written) up to the
// last character the driver has read. The driver's answer is some stretch
// of it that ends there; which one depends on the checks and cuts before,
// so every "OK" in the text is tried as the answer's marker, and the values
// must be what the answer rules (fuzz/reference.h) give for one of them.
#pragma once

#include <cstdint>
#include <string>

namespace fuzz {

// count word values at data: a run of the values of one answer (at any place
// in it, as a grouped frame puts several requests' values in one answer).
bool WordsCarried(const std::string& text, const uint16_t* data, int32_t count);

// The ceil(count / 16) values at data, as the bit rules give them from one
// answer; untouched holds the values the data area had before. With
// wholeAnswer, that answer must also carry at least count bits.
bool BitsCarried(const std::string& text, const uint16_t* data, const uint16_t* untouched, int16_t count,
                 int32_t address, bool wholeAnswer);

// The 40 bytes of a text read: the text after one "OK", cut at 40, then zeros.
bool TextCarried(const std::string& text, const char* area);

// The text holds an "OK" marker at all.
bool CarriesOk(const std::string& text);

}  // namespace fuzz
