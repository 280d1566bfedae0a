// Reading a device-interface record in the ANSI or the wide layout.
#include "interface_record.h"

#include <cstring>

namespace zorbelt {
namespace {

// Every interface path begins "\\": as UTF-16 its first bytes are '\', 0, '\', 0, and an ANSI
// name never has a NUL as its second character.
bool IsWideName(const char* name, std::size_t room) {
  return room >= 4 && name[0] == '\\' && name[1] == '\0' && name[2] == '\\' && name[3] == '\0';
}

void NarrowWideName(const char* name, std::size_t room, std::string& narrowed) {
  narrowed.clear();
  for (std::size_t at = 0; at + 1 < room; at += 2) {
    // Byte by byte: little-endian UTF-16, with no promise of alignment.
    const unsigned unit = static_cast<unsigned char>(name[at]) |
                          static_cast<unsigned>(static_cast<unsigned char>(name[at + 1])) << 8;
    if (unit == 0) break;
    narrowed += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
}

}  // namespace

const char* InterfaceName(LPARAM record, std::string& narrowed, std::size_t* length) {
  if (record == 0) return nullptr;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
  // A record shorter than its header has no type to read.
  if (header->dbch_size < sizeof(DEV_BROADCAST_HDR)) return nullptr;
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return nullptr;
  const auto* interface_record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(record);
  const std::size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  const std::size_t room = header->dbch_size > offset ? header->dbch_size - offset : 0;
  const char* name = interface_record->dbcc_name;
  if (IsWideName(name, room)) {
    NarrowWideName(name, room, narrowed);
    *length = narrowed.size();
    return narrowed.c_str();
  }
  *length = strnlen(name, room);
  return name;
}

}  // namespace zorbelt
