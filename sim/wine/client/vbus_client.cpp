// Control requests to the virtual bus, over synchronous or overlapped handles alike.
#include "vbus_client.h"

#include <cstring>
#include <vector>

namespace zorbelt::wine {

// Turns plug, unplug, reply and fetch calls into fixed records and sends them through bus_control,
// which blocks until the driver has finished. Callers first get a handle from bus_open; share mode
// 0 makes it exclusive, and failure is INVALID_HANDLE_VALUE, not null. Requests report Win32 error
// codes, with 0 for success.
HANDLE bus_open(bool overlapped) {
  return CreateFileA(VBUS_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

IoResult bus_control(HANDLE bus, DWORD code, const void* in, DWORD in_length, void* out,
                     DWORD out_length) {
  // Always with a record and a wait: on an overlapped handle a pended request without one
  // returns at once with a meaningless count.
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return {GetLastError(), 0};
  IoResult r{0, 0};
  // Immediate success also goes on to GetOverlappedResult, which supplies the byte count; only a
  // real failure skips the wait, since nothing is pending then.
  if (!DeviceIoControl(bus, code, const_cast<void*>(in), in_length, out, out_length, nullptr,
                       &ov) &&
      GetLastError() != ERROR_IO_PENDING) {
    r.error = GetLastError();
  } else if (!GetOverlappedResult(bus, &ov, &r.bytes, TRUE)) {
    r.error = GetLastError();
  }
  // Closed after GetLastError has been read, because CloseHandle may change the last error.
  CloseHandle(ov.hEvent);
  return r;
}

static DWORD serial_request(HANDLE bus, DWORD code, const char* serial) {
  vbus_serial s{};
  // A serial that leaves no room for the terminator is refused, not cut short into a different
  // one.
  if (std::strlen(serial) >= sizeof(s.text)) return ERROR_INVALID_PARAMETER;
  std::strncpy(s.text, serial, sizeof(s.text) - 1);
  return bus_control(bus, code, &s, sizeof(s), nullptr, 0).error;
}

DWORD bus_plug(HANDLE bus, const char* serial) {
  return serial_request(bus, VBUS_IOCTL_PLUG, serial);
}

// Shares bus_plug's control code; the record passed is a vbus_plug, which carries the product ID.
DWORD bus_plug_product(HANDLE bus, const char* serial, uint16_t product_id) {
  vbus_plug p{};
  if (std::strlen(serial) >= sizeof(p.text)) return ERROR_INVALID_PARAMETER;
  std::strncpy(p.text, serial, sizeof(p.text) - 1);
  p.product_id = product_id;
  return bus_control(bus, VBUS_IOCTL_PLUG, &p, sizeof(p), nullptr, 0).error;
}

DWORD bus_unplug(HANDLE bus, const char* serial) {
  return serial_request(bus, VBUS_IOCTL_UNPLUG, serial);
}

DWORD bus_reply(HANDLE bus, uint64_t id, int32_t status, uint32_t information,
                std::span<const uint8_t> data) {
  // Host side, not the library: one buffer per reply is fine here.
  std::vector<uint8_t> record(sizeof(vbus_reply) + data.size());
  vbus_reply head{};
  head.id = id;
  head.status = status;
  head.information = information;
  head.data_length = static_cast<uint32_t>(data.size());
  std::memcpy(record.data(), &head, sizeof(head));
  // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!data.empty()) std::memcpy(record.data() + sizeof(head), data.data(), data.size());
  return bus_control(bus, VBUS_IOCTL_COMPLETE, record.data(), static_cast<DWORD>(record.size()),
                     nullptr, 0)
      .error;
}

// Returns the whole IoResult, as the caller needs the byte count too.
IoResult bus_fetch(HANDLE bus, uint64_t id, uint32_t offset, std::span<uint8_t> out) {
  vbus_fetch f{};
  f.id = id;
  f.offset = offset;
  return bus_control(bus, VBUS_IOCTL_FETCH, &f, sizeof(f), out.data(),
                     static_cast<DWORD>(out.size()));
}

}  // namespace zorbelt::wine
