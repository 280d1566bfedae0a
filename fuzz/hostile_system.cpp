// Fuzz target: the library in a system that sends odd device messages and gives odd SetupDi
// answers. The input is a run of steps: WM_DEVICECHANGE records of every kind sent to the hidden
// window (any event code and device type, a size field smaller or larger than the record's layout,
// names without a zero byte, very long names, names in the wide layout), adapters plugged and
// unplugged, opens and closes, and enumerations whose device-information sets the input makes up
// (any number of members, paths of any length and content, detail calls that fail, sizes that
// change between the two detail calls). Every record lives in an allocation of exactly the size it
// states, so a read beyond it is AddressSanitizer's to report. After every step no adapter is in
// two slots.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "registry/device_table.h"
#include "registry/enumeration.h"
#include "registry/hot_plug.h"
#include "registry/table_lock.h"
#include "setup_answers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_process.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"

namespace {

using namespace zorbelt;
using zorbelt::fuzz::FuzzInput;
using zorbelt::fuzz::Violation;

constexpr unsigned kSerials = 4;
constexpr unsigned kMaxSteps = 32;
constexpr std::size_t kMaxRecord = 2048;
constexpr std::size_t kMaxMembers = 12;
constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);

HWND g_window = nullptr;
bool g_plugged[kSerials]{};

std::string Serial(unsigned k) {
  return "ZBSYS00" + std::to_string(k);
}

// A name as systems give them: an adapter's interface path (in any case), bytes of any kind, or
// a very long path that still names an adapter.
std::string Name(FuzzInput& in) {
  std::string name;
  switch (in.pick(4)) {
    case 0:
    case 1: {
      name = sim::bus_interface_path(0x0483, in.pick(5) == 0 ? 0x8002 : 0x8001,
                                     Serial(in.pick(kSerials)).c_str());
      if (in.pick(2)) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      break;
    }
    case 2: {
      name.resize(in.take<std::uint16_t>() % 300);
      in.bytes(name.data(), name.size());
      break;
    }
    default:
      name = sim::bus_interface_path(0x0483, 0x8001, "ZBLONG");
      name.insert(20, std::string(200 + in.take<std::uint16_t>() % 400, 'A'));
      break;
  }
  return name;
}

// One WM_DEVICECHANGE to the hidden window.
void SendRecord(FuzzInput& in) {
  static constexpr WPARAM kEvents[] = {DBT_DEVICEARRIVAL,
                                       DBT_DEVICEREMOVECOMPLETE,
                                       DBT_DEVNODES_CHANGED,
                                       0x8001,
                                       0x8002,
                                       0x8003,
                                       0x8006};
  const unsigned e = in.pick(std::size(kEvents) + 1);
  const WPARAM event = e < std::size(kEvents) ? kEvents[e] : in.take<std::uint32_t>();
  static constexpr DWORD kTypes[] = {DBT_DEVTYP_DEVICEINTERFACE, 0, DBT_DEVTYP_VOLUME,
                                     DBT_DEVTYP_PORT, 6};
  const unsigned t = in.pick(std::size(kTypes) + 1);
  const DWORD type = t < std::size(kTypes) ? kTypes[t] : in.take<std::uint32_t>();
  std::string name = Name(in);
  if (in.pick(4) == 0) {  // the wide layout, as some systems hand an ANSI window: UTF-16 units
    std::string wide;
    for (const char c : name) wide += {c, in.pick(8) == 0 ? static_cast<char>(in.byte()) : '\0'};
    if (!wide.empty() && in.pick(4) == 0) wide.pop_back();  // half a unit at the end
    name = std::move(wide);
  }
  const bool ended = in.pick(3) != 0;  // whether the name carries its zero byte
  const std::size_t natural = kNameOffset + name.size() + (ended ? 1 : 0);
  std::size_t size = natural;
  switch (in.pick(5)) {
    case 0:  // smaller than the name needs
      size = natural == 0 ? 0 : in.take<std::uint16_t>() % natural;
      break;
    case 1:  // larger: the record goes on past the name
      size = natural + in.take<std::uint8_t>();
      break;
    case 2:  // only a part of the header, or nothing but it
      size = in.pick(static_cast<unsigned>(kNameOffset) + 1);
      break;
    default:
      break;
  }
  if (size > kMaxRecord) size = kMaxRecord;
  if (in.pick(16) == 0) {  // no record at all
    SendMessageA(g_window, WM_DEVICECHANGE, event, 0);
    return;
  }
  // The size field itself is always there to be read; everything else only as far as `size`.
  const std::size_t allocated = size < sizeof(DWORD) ? sizeof(DWORD) : size;
  auto* record = static_cast<std::uint8_t*>(std::malloc(allocated));
  std::memset(record, 0, allocated);
  const auto stated = static_cast<DWORD>(size);
  std::memcpy(record, &stated, sizeof stated);
  if (allocated >= 8) std::memcpy(record + 4, &type, sizeof type);
  if (allocated > kNameOffset) {
    const std::size_t room = allocated - kNameOffset;
    std::memcpy(record + kNameOffset, name.data(), name.size() < room ? name.size() : room);
  }
  SendMessageA(g_window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
  std::free(record);
}

// --- A device-information set of the input's making ---------------------------------------------

enum class Query : std::uint8_t { Usual, Fails, Succeeds, TooSmall, TooLarge, kCount };
enum class Fill : std::uint8_t { Usual, Fails, NoZero, NeedsMore, Nothing, kCount };
struct Member {
  std::string path;
  Query query = Query::Usual;
  Fill fill = Fill::Usual;
  std::uint32_t delta = 0;
  std::uint32_t error = 0;
};
struct SetPlan {
  bool fails = false;
  std::vector<Member> members;
};
SetPlan g_set;

bool ClassDevs(DWORD* members, void*) {
  if (g_set.fails) {
    SetLastError(ERROR_INVALID_FLAGS);
    return false;
  }
  *members = static_cast<DWORD>(g_set.members.size());
  return true;
}

BOOL Detail(DWORD index, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
            void*) {
  const Member& m = g_set.members[index];
  const auto needed = static_cast<DWORD>(kPathOffset + m.path.size() + 1);
  if (detail == nullptr) {
    switch (m.query) {
      case Query::Fails:
        SetLastError(m.error);
        return FALSE;
      case Query::Succeeds:
        if (required != nullptr) *required = needed;
        return TRUE;
      case Query::TooSmall:
        if (required != nullptr) *required = m.delta % needed;
        break;
      case Query::TooLarge:
        if (required != nullptr) *required = needed + m.delta % 4096;
        break;
      default:
        if (required != nullptr) *required = needed;
        break;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The caller's `size` bytes are all the system writes into, whatever it answers.
  char* out = reinterpret_cast<char*>(detail) + kPathOffset;
  const std::size_t room = size > kPathOffset ? size - kPathOffset : 0;
  switch (m.fill) {
    case Fill::Fails:
      SetLastError(m.error);
      return FALSE;
    case Fill::NoZero:
      for (std::size_t i = 0; i < room; ++i)
        out[i] = m.path.empty() ? 'X' : m.path[i % m.path.size()];
      return TRUE;
    case Fill::NeedsMore:
      if (required != nullptr) *required = static_cast<DWORD>(size + 1 + m.delta % 64);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    case Fill::Nothing:
      return TRUE;
    default:
      break;
  }
  if (required != nullptr) *required = needed;
  if (room < m.path.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, m.path.c_str(), m.path.size() + 1);
  return TRUE;
}

const zorbelt::host::SetupAnswers kSetupAnswers{ClassDevs, Detail, nullptr};

void Enumerate(FuzzInput& in) {
  g_set = SetPlan{};
  g_set.fails = in.pick(16) == 0;
  const std::size_t members = in.pick(kMaxMembers + 1);
  for (std::size_t i = 0; i < members; ++i) {
    Member m;
    m.path = Name(in);
    m.query = static_cast<Query>(in.pick(static_cast<unsigned>(Query::kCount) + 3) %
                                 static_cast<unsigned>(Query::kCount));
    m.fill = static_cast<Fill>(in.pick(static_cast<unsigned>(Fill::kCount) + 3) %
                               static_cast<unsigned>(Fill::kCount));
    m.delta = in.take<std::uint16_t>();
    m.error = in.take<std::uint16_t>();
    g_set.members.push_back(std::move(m));
  }
  zorbelt::host::set_setup_answers(&kSetupAnswers);
  Devices()->enumerated.store(0);  // the walk is made once per table: ask for one more
  USB2InterfaceEnumerateDevices();
  zorbelt::host::set_setup_answers(nullptr);
}

// --- Between steps and between runs --------------------------------------------------------------

void ExpectEachAdapterInOneSlot(const char* after) {
  TableLockGuard lock;
  const DeviceTable& table = *Devices();
  for (unsigned i = 0; i < kSlotCount; ++i) {
    if (table.slots[i].state.load() == DEV_NOT_EXIST) continue;
    for (unsigned j = i + 1; j < kSlotCount; ++j) {
      if (table.slots[j].state.load() != DEV_NOT_EXIST &&
          std::strcmp(table.slots[i].device_path, table.slots[j].device_path) == 0)
        Violation("after %s, slots %u and %u hold the same adapter %s", after, i, j,
                  table.slots[i].device_path);
    }
  }
}

// Every slot empty and closed, no adapter on the bus: each run starts from the same table.
void Restore() {
  for (DeviceIndex i = 0; i < kSlotCount; ++i) Zorbelt_CloseDevice(i);
  for (unsigned k = 0; k < kSerials; ++k) {
    if (g_plugged[k]) sim::bus_unplug(Serial(k).c_str());
    g_plugged[k] = false;
  }
  TableLockGuard lock;
  for (DeviceSlot& slot : Devices()->slots) {
    slot.state.store(DEV_NOT_EXIST);
    std::memset(slot.device_path, 0, sizeof slot.device_path);
  }
}

void ZORBELT_CALL OnDeviceEvent(std::uint8_t index, std::uint8_t status) {
  if (index >= kSlotCount || (status != ZORBELT_DEVICE_ARRIVED && status != ZORBELT_DEVICE_REMOVED))
    Violation("the callback was given slot %u, status 0x%02x", index, status);
}

void Step(FuzzInput& in) {
  const char* what = "a step";
  switch (in.pick(8)) {
    case 0:
    case 1:
      SendRecord(in);
      what = "a device message";
      break;
    case 2: {
      const unsigned k = in.pick(kSerials);
      if (!g_plugged[k]) g_plugged[k] = sim::bus_plug(Serial(k).c_str());
      what = "a plug";
      break;
    }
    case 3: {
      const unsigned k = in.pick(kSerials);
      if (g_plugged[k]) sim::bus_unplug(Serial(k).c_str());
      g_plugged[k] = false;
      what = "an unplug";
      break;
    }
    case 4: {
      std::string text = in.pick(2) ? Serial(in.pick(kSerials)) : Name(in);
      const std::uint8_t r =
          in.pick(2) ? Zorbelt_OpenDevice() : Zorbelt_OpenDeviceByNumber(text.c_str());
      if (r >= kSlotCount && r != INVALID_DEVICE_INDEX) Violation("an open returned %u", r);
      what = "an open";
      break;
    }
    case 5: {
      std::string text = in.pick(2) ? Serial(in.pick(kSerials)) : Name(in);
      if (in.pick(2) ? Zorbelt_CloseDevice(in.pick8(12)) != 1
                     : Zorbelt_CloseDeviceByNumber(text.c_str()) != 1)
        Violation("a close did not return 1");
      what = "a close";
      break;
    }
    case 6: {
      char serial[10];
      const std::uint8_t state = Zorbelt_GetSerialNo(in.pick8(kSlotCount), serial);
      if (state > DEV_EXIST_OPENED) Violation("GetSerialNo returned %u", state);
      what = "GetSerialNo";
      break;
    }
    default:
      Enumerate(in);
      what = "an enumeration";
      break;
  }
  ExpectEachAdapterInOneSlot(what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zorbelt::fuzz::StartLibraryInOwnNamespace("system");
  zorbelt::fuzz::TraceToNowhere(true);
  g_window = zorbelt_host_wait_for_window(kWindowClassName, kWindowTitle);
  if (g_window == nullptr) Violation("the hidden window did not appear");
  Zorbelt_SetUSBNotify(1, OnDeviceEvent);
  zorbelt::fuzz::TraceToNowhere(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Restore();
  for (unsigned steps = 0; steps < kMaxSteps && !in.empty(); ++steps) Step(in);
  return 0;
}
