// The steps a host takes, read from the fuzzer's bytes.
//
// An input is a header of four bytes (the information block and the driver
// parameters the host configures) and then steps. Each step is an opcode
// byte, whose low four bits choose the step, and the bytes that step reads;
// past the end of the input every byte reads as 0. fuzz/corpus/make_seeds.py
// writes inputs in this layout.
//
//   0 open a host port         5, 6 deliver an answer      10 flush / remove unit
//   1 close                    7, 8 let time pass           11 receive poll (kind 8)
//   2 register a unit (kind 3) 9    cancel a request        12 statistics / trace hook
//   3, 4 read or write                                      13 queries and other kinds
//                                                           14 channel faults
//                                                           15 change the information block
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/driver/host.h"
#include "fuzz/input.h"

namespace fuzz {

constexpr int kStepLimit = 160;

HostConfig ReadConfig(Input& in);
// One step; false when the input has ended.
bool RunStep(Host& host, Input& in);

// The bytes a request of this kind, data type, width and count declares for
// its data block (the sizes docs/host-abi.md gives).
size_t DeclaredBytes(int8_t kind, int8_t dataType, int16_t width, int16_t count);

}  // namespace fuzz
