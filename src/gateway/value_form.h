// A block's values between the controller's registers and Modbus
// registers: 16- and 32-bit integers and IEEE 754 singles, the order of
// the two words of a 32-bit value on each side, the byte order of a Modbus
// register, and scaling (Modbus value = controller value * scale + offset).
#pragma once

#include <cstdint>
#include <string>

#include "gateway/gateway_map.h"

namespace kaltry::gateway {

// `values` whole values: the controller's registers in, Modbus registers
// out. A value the Modbus type cannot hold is saturated.
void ToModbus(const ValueForm& form, const uint16_t* controller, int values, uint16_t* modbus);
// The other way, for writes. False when a value does not fit the
// controller's type (nothing is then to be written).
bool ToController(const ValueForm& form, const uint16_t* modbus, int values, uint16_t* controller);

// The information text as Modbus registers: two characters a register, the
// first in the high byte (or the low one with swapBytes), NUL-padded.
void TextToRegisters(const std::string& text, bool swapBytes, int registers, uint16_t* modbus);

}  // namespace kaltry::gateway
