// FindDevIndex: the slot whose stored path contains a text.
#pragma once

#include "zorbelt.h"

namespace zorbelt {

// The first slot, 0 to 9 and whatever its state, whose stored path contains `text` byte for
// byte (stored paths are upper case; the text's case is kept). INVALID_DEVICE_INDEX if none.
DeviceIndex FindDevIndex(const char* text);

}  // namespace zorbelt
