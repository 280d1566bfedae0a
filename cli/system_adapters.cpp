// Listing the adapters through SetupAPI (the real one on Windows, the host stand-in elsewhere).
#include "system_adapters.h"

#include "platform/win32.h"
#include "registry/usb_interface_class.h"

namespace zorbelt::cli {
namespace {

constexpr char kMatch[] = "VID_0483&PID_8001";
constexpr char kMatchDfu[] = "VID_0483&PID_DF11";
static_assert(sizeof kMatch == sizeof kMatchDfu);

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

std::vector<SystemAdapter> system_adapters(bool with_dfu) {
  std::vector<SystemAdapter> found;
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, member, &data))
      break;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    // DWORD-aligned storage for the variable-length record.
    std::vector<DWORD> storage(required / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) continue;
    const std::string path = upper(detail->DevicePath);
    std::size_t at = path.find(kMatch);
    const bool dfu = at == std::string::npos;
    if (dfu && (!with_dfu || (at = path.find(kMatchDfu)) == std::string::npos)) continue;
    // The IDs, then the separator behind them; the serial's first 8 characters, as the table
    // keeps them, up to the '#' that ends a shorter one.
    const std::size_t from = at + sizeof kMatch;
    const std::string serial = from < path.size() ? path.substr(from, 8) : "";
    found.push_back({path, serial.substr(0, serial.find('#')), dfu});
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace zorbelt::cli
