// Listing the adapters through SetupAPI (the real one on Windows, the host stand-in elsewhere).
#include "system_adapters.h"

#ifdef _WIN32
#include <windows.h>
#include <setupapi.h>
#else
#include "win32_host.h"  // the host build's stand-in for the same calls
#endif

namespace zorbelt::cli {
namespace {

// The device-interface class of USB devices, {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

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
  HDEVINFO set = SetupDiGetClassDevsA(&kUsbDeviceInterface, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDeviceInterface, member, &data)) break;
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
