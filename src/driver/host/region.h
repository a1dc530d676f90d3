// The host's region library: request queues, serial channels, parameters,
// error reports and the serial-driver layer. The driver does not define these
// routines; the loading process does (on Windows they are imported from the
// host's region library by ordinal). They are declared in the host's C header.
#pragma once

#include "host/records.h"
