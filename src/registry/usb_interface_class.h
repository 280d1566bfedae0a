// The device-interface class of USB devices, as SetupAPI and device notifications name it.
#pragma once

#include "../platform/win32.h"

namespace zorbelt {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

}  // namespace zorbelt
