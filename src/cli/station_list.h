// How a station number and a list of stations are written on the command
// lines of the simulator and of the kaltry command, one way for both:
// a number from 0 to 255, decimal ("16") or hexadecimal ("0x10"); a list
// separates numbers and ranges with commas ("1-5,8,0x10"). A station may
// appear once in a list.
#pragma once

#include <string>
#include <vector>

namespace kaltry::cli {

constexpr int kHighestStation = 255;

// False when the text is not one station number.
bool ParseStationNumber(const std::string& text, int* station);
// False with the reason in *why ("'x' is not a station number from 0 to
// 255", "station 3 is named twice", ...).
bool ParseStationList(const std::string& text, std::vector<int>* stations, std::string* why);

}  // namespace kaltry::cli
