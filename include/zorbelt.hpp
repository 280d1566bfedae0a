// zorbelt.hpp - a header-only C++20 wrapper over zorbelt.h.
//
// - zorbelt::Adapter owns one opened adapter and closes it in its destructor; it can be moved,
//   not copied.
// - Methods take std::span and return values; a call that fails throws zorbelt::Error naming the
//   export that failed and, from the thread's last-error code the library set, its cause (code(),
//   cause()). Arguments the C API would silently cut, wrap or always fail on (a buffer range past
//   its end, a read of 0 bytes) throw std::invalid_argument before any request. A read that moved
//   fewer bytes than asked throws zorbelt::ShortDataError, which says how many arrived when the
//   library's log tells it.
// - An Adapter belongs to the adapter it opened: once that adapter is gone (unplugged, even if
//   another one took its slot since), every call and serial() throw zorbelt::GoneError.
// - After a failed exchange the library may hold the adapter out of step and send nothing more
//   on it; a call it refuses so throws zorbelt::OutOfStepError, and reset() brings the adapter
//   back.
// - Each Adapter holds a mutex around every exchange, so one Adapter shared between threads never
//   interleaves the packets of two calls (the C API leaves that to the caller).
// - zorbelt::HotPlugWatch delivers arrivals and removals to a std::function.
#ifndef ZORBELT_HPP
#define ZORBELT_HPP

#if defined(_MSVC_LANG) ? _MSVC_LANG < 202002L : __cplusplus < 202002L
// The CMake target Zorbelt::Zorbelt asks for C++20; others give -std=c++20 or /std:c++20.
#error "zorbelt.hpp needs C++20 (-std=c++20, /std:c++20)"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zorbelt.h"

#if defined(_WIN32)
// kernel32's, as <windows.h> declares them; the wrapper does not pull in all of <windows.h>.
extern "C" __declspec(dllimport) unsigned long __stdcall GetLastError(void);
extern "C" __declspec(dllimport) unsigned long __stdcall GetCurrentProcessId(void);
#else
#include <unistd.h>
#endif

namespace zorbelt {

// The code the last export called on this thread left: 0, or the cause of its failure.
inline uint32_t last_error() {
#if defined(_WIN32)
  return static_cast<uint32_t>(::GetLastError());
#else
  return Zorbelt_GetLastError();
#endif
}

// The cause a last-error code stands for, in words ("the adapter was unplugged").
inline std::string cause_of(uint32_t code) {
  switch (code) {
    case 0:
      return "no error was reported";
    case 6:  // ERROR_INVALID_HANDLE
      return "the adapter is not open in this program";
    case 20:  // ERROR_BAD_UNIT
      return "no adapter is there";
    case 87:  // ERROR_INVALID_PARAMETER
      return "the library refuses the arguments (a read of 0 bytes, say)";
    case 170:  // ERROR_BUSY
      return "the adapter is already open (in this or another program)";
    case 995:  // ERROR_OPERATION_ABORTED
      return "the request was cancelled";
    case 1167:  // ERROR_DEVICE_NOT_CONNECTED
      return "the adapter was unplugged";
    case 1460:  // ERROR_TIMEOUT
      return "timed out";
    case ZORBELT_ERROR_OUT_OF_STEP:
      return "out of step after an earlier failure: reset it";
    case ZORBELT_ERROR_BAD_REPLY:
      return "the adapter's reply was of another kind, or empty";
    case ZORBELT_ERROR_SHORT_DATA:
      return "fewer bytes moved than asked";
    default:
      return "the system reported error " + std::to_string(code);
  }
}

namespace detail {

// The log's first line of dashes holds the local time it was begun in fields of fixed width
// ("-----------2026/12/25  9: 5: 3-----------"), so two such lines compare as their times do;
// "" when there is none to read.
inline std::string log_begun(const std::filesystem::path& file) {
  std::ifstream log(file, std::ios::binary);
  std::string line;
  for (int i = 0; i < 8 && std::getline(log, line); ++i)
    if (line.starts_with("-----------")) return line;
  return "";
}

// The library makes its log in the current directory of the moment it is loaded: for a program
// linked with the import library, as the program starts, which is when this is noted.
inline std::filesystem::path& log_directory() {
  static std::filesystem::path directory = [] {
    std::error_code ec;
    return std::filesystem::current_path(ec);
  }();
  return directory;
}
inline const bool log_directory_noted = !log_directory().empty();

}  // namespace detail

// A program that loads the library itself (LoadLibrary, dlopen) from another current directory
// says here which one that was, before its first call, so that the wrapper finds the log.
inline void set_log_directory(const std::filesystem::path& directory) {
  detail::log_directory() = directory;
}

// The log the library writes for this process: "Zorbelt.log" in the directory it was loaded in,
// or "Zorbelt-<pid>.log" beside it when another live process was writing that one already (the
// latter is this process's when it was begun no earlier than "Zorbelt.log").
inline std::filesystem::path log_file() {
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const long pid = static_cast<long>(getpid());
#endif
  const std::filesystem::path shared = detail::log_directory() / "Zorbelt.log";
  const std::filesystem::path own =
      detail::log_directory() / ("Zorbelt-" + std::to_string(pid) + ".log");
  const std::string own_begun = detail::log_begun(own);
  return !own_begun.empty() && own_begun >= detail::log_begun(shared) ? own : shared;
}

// A call on the adapter failed. what() reads "<export> failed: <cause>"; export_name() is the
// export, code() the thread's last-error code it left, cause() what that code stands for.
class Error : public std::runtime_error {
 public:
  Error(const char* export_name, uint32_t code)
      : Error(export_name, code,
              std::string(export_name) + " failed: " + cause_of(code) +
                  (code == ZORBELT_ERROR_OUT_OF_STEP ? " (reset())" : "")) {}
  const char* export_name() const noexcept { return export_name_; }
  uint32_t code() const noexcept { return code_; }
  std::string cause() const { return cause_of(code_); }

 protected:
  Error(const char* export_name, uint32_t code, const std::string& what)
      : std::runtime_error(what), export_name_(export_name), code_(code) {}

 private:
  const char* export_name_;
  uint32_t code_;
};

// The library refused the call because the adapter is out of step after an earlier failure that
// no reset has mended: it sent nothing, and sends nothing on that adapter until Adapter::reset()
// (or a reopen). The driver's own requests (FIFO, driver version, reset) are not affected.
class OutOfStepError : public Error {
 public:
  explicit OutOfStepError(const char* export_name)
      : Error(export_name, ZORBELT_ERROR_OUT_OF_STEP) {}
};

// A read (spi_read, spi_transfer, buffer_read) moved fewer bytes than asked
// (ZORBELT_ERROR_SHORT_DATA): the data is not whole and the adapter is out of step. For a data
// phase cut short, arrived() is how many bytes came (they are at the start of the buffer), as
// the library's log tells it; empty when the log cannot tell: trace off, no log, the request cut
// short rather than the data, or other threads' calls written into the log since. what() gives
// the count when known: "Zorbelt_SPIRead failed: fewer bytes moved than asked: 100 of 4096 bytes
// arrived".
class ShortDataError : public Error {
 public:
  ShortDataError(const char* export_name, std::size_t asked, std::optional<std::size_t> arrived)
      : Error(export_name, ZORBELT_ERROR_SHORT_DATA,
              std::string(export_name) + " failed: " + cause_of(ZORBELT_ERROR_SHORT_DATA) +
                  (arrived ? ": " + std::to_string(*arrived) + " of " + std::to_string(asked) +
                                 " bytes arrived"
                           : "")),
        asked_(asked),
        arrived_(arrived) {}
  std::size_t asked() const noexcept { return asked_; }
  std::optional<std::size_t> arrived() const noexcept { return arrived_; }

 private:
  std::size_t asked_;
  std::optional<std::size_t> arrived_;
};

// No adapter with the serial number asked for is present: nothing was opened, nothing sent.
class NoSuchAdapterError : public Error {
 public:
  explicit NoSuchAdapterError(const std::string& serial)
      : Error("Zorbelt_OpenDeviceByNumber", 20 /* ERROR_BAD_UNIT */,
              "no adapter with serial number " + serial + " is present"),
        serial_(serial) {}
  const std::string& serial() const noexcept { return serial_; }

 private:
  std::string serial_;
};

// The adapter this object opened is gone: unplugged, or its slot holds another adapter now. The
// library's own cause when it said the adapter was unplugged, else that it is no longer present;
// either way its code is ERROR_DEVICE_NOT_CONNECTED.
class GoneError : public Error {
 public:
  explicit GoneError(const char* export_name, uint32_t code = 0)
      : Error(export_name, kNotConnected,
              code == kNotConnected
                  ? std::string(export_name) + " failed: " + cause_of(code)
                  : std::string(export_name) +
                        " failed: the adapter is no longer present (unplugged, or its slot "
                        "holds another adapter now)") {}

 private:
  static constexpr uint32_t kNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
};

inline constexpr std::size_t kSlotCount = 10;
inline constexpr std::size_t kMaxCommandBytes = 56;  // what an SPI read or write request holds
inline constexpr std::size_t kVersionSize = 50;
inline constexpr std::size_t kBufferBytes = 64 * 1024;  // the adapter's buffer: 0 to 0xFFFF
inline constexpr uint32_t kDefaultTimeoutMs = 1000;

enum class SlotState : uint8_t {
  NotPresent = DEV_NOT_EXIST,
  Closed = DEV_EXIST_UNOPENED,
  Open = DEV_EXIST_OPENED,
};

// One slot of the device table in use.
struct AdapterInfo {
  DeviceIndex index;
  SlotState state;
  std::string serial;  // up to 8 characters; "----------" when the path holds none
};

// The version records the firmware and the driver give: 50 bytes, not necessarily text.
enum class VersionType : uint8_t { Library = 0, Driver = 1, Firmware2 = 2, Firmware3 = 3 };

namespace detail {

// The serial number in the field: up to the zero byte, or the '#' that ends a serial shorter
// than 8 characters in the device path (the field then holds the start of what follows).
inline std::string serial_text(const char (&field)[10]) {
  std::size_t n = 0;
  while (n < sizeof field && field[n] != '\0' && field[n] != '#') ++n;
  return std::string(field, n);
}

// Throws what the failed call's last-error code says, read at once, before anything else runs.
[[noreturn]] inline void fail(const char* export_name) {
  const uint32_t code = last_error();
  if (code == ZORBELT_ERROR_OUT_OF_STEP) throw OutOfStepError(export_name);
  throw Error(export_name, code);
}

inline void check(uint8_t ok, const char* export_name) {
  if (ok != 1) fail(export_name);
}

// The index an open call returned, or what its code says when it opened none.
inline DeviceIndex opened(DeviceIndex index, const char* export_name) {
  if (index == INVALID_DEVICE_INDEX) fail(export_name);
  return index;
}

inline void check_command(std::span<const uint8_t> command) {
  if (command.size() > kMaxCommandBytes)
    throw std::invalid_argument("an SPI request holds at most 56 command bytes");
}

// The adapter wraps a block that runs past its buffer's end to address 0.
inline void check_buffer_range(std::size_t address, std::size_t length) {
  if (address >= kBufferBytes || length > kBufferBytes - address)
    throw std::invalid_argument("a buffer block of " + std::to_string(length) + " bytes at " +
                                std::to_string(address) +
                                " runs past the end of the 64 KiB buffer (65535 is its last byte)");
}

// Which Adapter of this process holds each slot: an Adapter whose token is no longer its slot's
// has lost its adapter to another one (its calls would reach that one).
inline std::atomic<uint64_t>& slot_owner(DeviceIndex index) {
  static std::atomic<uint64_t> owners[kSlotCount];
  return owners[index];
}
inline uint64_t next_owner_token() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// The C API has one callback and one trace switch per process, set together. `mutex` orders the
// watches and the trace switch; `call_mutex` guards only the copy the trampoline takes, so that a
// watch that ends (and waits in Zorbelt_SetUSBNotify for a call in flight) never holds what that
// call needs.
struct NotifyState {
  std::mutex mutex;
  std::mutex call_mutex;
  std::function<void(DeviceIndex, bool)> callback;
  std::atomic<bool> trace = true;  // written under `mutex`; read by a failed read on any thread
};
inline NotifyState& notify_state() {
  static NotifyState state;
  return state;
}
inline void ZORBELT_CALL notify_trampoline(uint8_t index, uint8_t status) {
  NotifyState& s = notify_state();
  std::function<void(DeviceIndex, bool)> callback;
  {
    std::lock_guard lock(s.call_mutex);
    callback = s.callback;
  }
  if (callback) callback(index, status == ZORBELT_DEVICE_ARRIVED);
}

// How many of `asked` bytes the read that just failed on this thread brought, from the log's last
// lines: each request on the pipe starts with "UIS_Rx++" or "UIS_Tx++", and a data read cut short
// ends with "ReadFile short: dwRealSize=<n> of <asked>" (or "dwRealSize equal to 0" when none
// came). Empty when the trace is off (the log then holds earlier calls only) or the log says
// nothing for this read.
inline std::optional<std::size_t> arrived_per_log(std::size_t asked) {
  if (!notify_state().trace) return std::nullopt;
  std::ifstream log(log_file(), std::ios::binary | std::ios::ate);
  const std::streamoff size = log ? static_cast<std::streamoff>(log.tellg()) : 0;
  log.seekg(size > 65536 ? size - 65536 : 0);  // this call's lines are the last ones
  constexpr std::string_view kShortLine = "ReadFile short: dwRealSize=";
  const std::string of_asked = " of " + std::to_string(asked);
  std::optional<std::size_t> arrived;
  for (std::string line; std::getline(log, line);) {
    if (line.ends_with('\r')) line.pop_back();  // the lines end in CR LF on Windows
    if (line.starts_with("UIS_Rx++") || line.starts_with("UIS_Tx++")) {
      arrived.reset();
    } else if (line.starts_with(kShortLine)) {
      std::size_t n = 0;
      const char* const end = line.data() + line.size();
      const auto [rest, ec] = std::from_chars(line.data() + kShortLine.size(), end, n);
      arrived = ec == std::errc() && std::string_view(rest, end) == of_asked
                    ? std::optional<std::size_t>(n)
                    : std::nullopt;
    } else if (line.starts_with("dwRealSize equal to 0") || line == "WAIT_OBJECT_0 dwRealSize=0") {
      arrived = 0;
    }
  }
  return arrived;
}

// A read of `asked` bytes failed: what its code says, with the count for a short one.
[[noreturn]] inline void fail_read(const char* export_name, std::size_t asked) {
  if (last_error() == ZORBELT_ERROR_SHORT_DATA)
    throw ShortDataError(export_name, asked, arrived_per_log(asked));
  fail(export_name);
}

// Installs `callback` (held under s.mutex). The one it replaces is released only after
// Zorbelt_SetUSBNotify returned, when no call of it is running any more.
inline void apply_notify(NotifyState& s, std::function<void(DeviceIndex, bool)> callback) {
  {
    std::lock_guard lock(s.call_mutex);
    s.callback.swap(callback);
  }
  Zorbelt_SetUSBNotify(s.trace ? 1 : 0, s.callback ? &notify_trampoline : nullptr);
}

}  // namespace detail

// Every slot in use, in slot order. Reads the device table only: no request to any adapter.
inline std::vector<AdapterInfo> adapters() {
  std::vector<AdapterInfo> found;
  for (DeviceIndex i = 0; i < kSlotCount; ++i) {
    char field[10] = {};
    const uint8_t state = Zorbelt_GetSerialNo(i, field);
    if (state == DEV_NOT_EXIST) continue;
    found.push_back({i, static_cast<SlotState>(state), detail::serial_text(field)});
  }
  return found;
}

namespace detail {

// Zorbelt_OpenDeviceByNumber looks for its text anywhere in the device path, so a part of a
// serial, or of the interface class, would open some adapter. Only the slot whose serial is
// exactly `serial` is opened: its product and serial as they stand in the path, with the '#'
// after the serial (AB12 is not the start of AB123), find that slot. Throws NoSuchAdapterError
// when no adapter present has that serial.
inline DeviceIndex open_by_serial(const std::string& serial) {
  if (serial.empty()) throw std::invalid_argument("an empty serial number names no adapter");
  for (const AdapterInfo& a : adapters()) {
    if (a.serial != serial) continue;
    const DeviceIndex index = Zorbelt_OpenDeviceByNumber(("PID_8001#" + serial + "#").c_str());
    if (index == a.index || index == INVALID_DEVICE_INDEX)
      return opened(index, "Zorbelt_OpenDeviceByNumber");
    Zorbelt_CloseDevice(index);  // the slots changed under us: not the adapter asked for
    break;
  }
  throw NoSuchAdapterError(serial);
}

}  // namespace detail

// The library's build text, e.g. "Zorbelt_DLL_V02;Jun  1 2017 10:29:22".
inline std::string library_version() {
  char text[kVersionSize + 1] = {};
  detail::check(Zorbelt_GetVersion(INVALID_DEVICE_INDEX, 0, text), "Zorbelt_GetVersion");
  return std::string(text);
}

// Switches this process's trace log on or off (it starts on). Keeps the hot-plug callback.
inline void set_trace(bool on) {
  detail::NotifyState& s = detail::notify_state();
  std::lock_guard lock(s.mutex);
  s.trace = on;
  detail::apply_notify(s, s.callback);
}

// Calls `callback(index, arrived)` on the library's monitor thread for each arrival and removal
// while it lives. One watch at a time per process: a second replaces the first's callback. Once
// the destructor (or a replacing watch's constructor) returns, the callback it removed is not
// running and is never called again, so what it uses may go; from inside the callback itself
// the destructor does not wait.
class HotPlugWatch {
 public:
  explicit HotPlugWatch(std::function<void(DeviceIndex index, bool arrived)> callback) {
    detail::NotifyState& s = detail::notify_state();
    std::lock_guard lock(s.mutex);
    detail::apply_notify(s, std::move(callback));
  }
  ~HotPlugWatch() {
    detail::NotifyState& s = detail::notify_state();
    std::lock_guard lock(s.mutex);
    detail::apply_notify(s, nullptr);
  }
  HotPlugWatch(const HotPlugWatch&) = delete;
  HotPlugWatch& operator=(const HotPlugWatch&) = delete;
};

class Adapter {
 public:
  // Opens the first adapter that is present and not open.
  Adapter() : Adapter(detail::opened(Zorbelt_OpenDevice(), "Zorbelt_OpenDevice")) {}
  // Opens the adapter whose serial number is exactly `serial`, as GetSerialNo reports it (upper
  // case). An empty serial names no adapter: std::invalid_argument, nothing opened; one that no
  // adapter present has: NoSuchAdapterError.
  explicit Adapter(const std::string& serial) : Adapter(detail::open_by_serial(serial)) {}

  Adapter(Adapter&& other) noexcept
      : index_(std::exchange(other.index_, INVALID_DEVICE_INDEX)),
        token_(std::exchange(other.token_, 0)),
        serial_(std::move(other.serial_)),
        mutex_(std::move(other.mutex_)) {}
  Adapter& operator=(Adapter&& other) noexcept {
    if (this != &other) {
      close();
      index_ = std::exchange(other.index_, INVALID_DEVICE_INDEX);
      token_ = std::exchange(other.token_, 0);
      serial_ = std::move(other.serial_);
      mutex_ = std::move(other.mutex_);
    }
    return *this;
  }
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;
  ~Adapter() { close(); }

  // Closes now; the object is then empty (index() is INVALID_DEVICE_INDEX). A slot that another
  // Adapter of this process has opened since this one's adapter went is that one's to close.
  void close() noexcept {
    if (index_ == INVALID_DEVICE_INDEX) return;
    std::lock_guard lock(*mutex_);  // not while another thread is mid-exchange
    uint64_t mine = token_;
    if (detail::slot_owner(index_).compare_exchange_strong(mine, 0)) Zorbelt_CloseDevice(index_);
    index_ = INVALID_DEVICE_INDEX;
  }

  DeviceIndex index() const noexcept { return index_; }

  // The serial number of the adapter this object opened; GoneError once it is gone.
  std::string serial() const {
    if (!present()) throw GoneError("Zorbelt_GetSerialNo");
    return serial_;
  }

  // Brings the adapter back in step after a failed exchange: the driver empties the pipe.
  void reset() {
    run("Zorbelt_ResetDevice", [&] { return Zorbelt_ResetDevice(index_); });
  }

  // --- SPI
  SPIConfig spi_config() {
    SPIConfig config{};
    run("Zorbelt_SPIGetConfig", [&] { return Zorbelt_SPIGetConfig(index_, &config); });
    return config;
  }
  void set_spi_config(const SPIConfig& config) {
    run("Zorbelt_SPISetConfig", [&] { return Zorbelt_SPISetConfig(index_, &config); });
  }
  // Sends `command`, then reads `length` bytes.
  std::vector<uint8_t> spi_read(std::span<const uint8_t> command, uint32_t length,
                                uint32_t timeout_ms = kDefaultTimeoutMs) {
    if (length == 0) throw std::invalid_argument("an SPI read of 0 bytes always fails");
    std::vector<uint8_t> data(length);
    spi_read_into(command, data, timeout_ms);
    return data;
  }
  void spi_read_into(std::span<const uint8_t> command, std::span<uint8_t> data,
                     uint32_t timeout_ms = kDefaultTimeoutMs) {
    detail::check_command(command);
    if (data.empty()) throw std::invalid_argument("an SPI read of 0 bytes always fails");
    if (data.size() > UINT32_MAX) throw std::invalid_argument("an SPI read moves at most 4 GiB");
    run(
        "Zorbelt_SPIRead",
        [&] {
          return Zorbelt_SPIRead(index_, command.data(), static_cast<uint8_t>(command.size()),
                                 data.data(), static_cast<uint32_t>(data.size()), timeout_ms);
        },
        data.size());
  }
  // Sends `command`, then `data` (nothing after the command when `data` is empty).
  void spi_write(std::span<const uint8_t> command, std::span<const uint8_t> data = {},
                 uint32_t timeout_ms = kDefaultTimeoutMs) {
    detail::check_command(command);
    if (data.size() > UINT32_MAX) throw std::invalid_argument("an SPI write moves at most 4 GiB");
    run("Zorbelt_SPIWrite", [&] {
      return Zorbelt_SPIWrite(index_, command.data(), static_cast<uint8_t>(command.size()),
                              data.data(), static_cast<uint32_t>(data.size()), timeout_ms);
    });
  }
  // Full duplex: sends `out` and returns as many bytes received.
  std::vector<uint8_t> spi_transfer(std::span<const uint8_t> out,
                                    uint32_t timeout_ms = kDefaultTimeoutMs) {
    if (out.empty()) throw std::invalid_argument("an SPI exchange of 0 bytes always fails");
    if (out.size() > UINT16_MAX)
      throw std::invalid_argument("an SPI exchange moves at most 65535 bytes");
    std::vector<uint8_t> in(out.size());
    run(
        "Zorbelt_SPITransfer",
        [&] {
          return Zorbelt_SPITransfer(index_, out.data(), in.data(),
                                     static_cast<uint16_t>(out.size()), timeout_ms);
        },
        out.size());
    return in;
  }

  // --- GPIO
  uint32_t gpio_config() {
    uint32_t config = 0;
    run("Zorbelt_GPIOGetConfig", [&] { return Zorbelt_GPIOGetConfig(index_, &config); });
    return config;
  }
  void set_gpio_config(uint32_t config) {
    run("Zorbelt_GPIOSetConfig", [&] { return Zorbelt_GPIOSetConfig(index_, config); });
  }
  void gpio_write(uint8_t first, uint8_t second) {
    run("Zorbelt_GPIOWrite", [&] { return Zorbelt_GPIOWrite(index_, first, second); });
  }
  uint8_t gpio_read() {
    uint8_t value = 0;
    run("Zorbelt_GPIORead", [&] { return Zorbelt_GPIORead(index_, &value); });
    return value;
  }

  // --- Trigger and capture FIFO
  TrigConfig trigger_config() {
    TrigConfig config{};
    run("Zorbelt_TrigGetConfig", [&] { return Zorbelt_TrigGetConfig(index_, &config); });
    return config;
  }
  void set_trigger_config(const TrigConfig& config) {
    run("Zorbelt_TrigSetConfig", [&] { return Zorbelt_TrigSetConfig(index_, &config); });
  }
  void enable_trigger(bool on) {
    run("Zorbelt_EnableTrig", [&] { return Zorbelt_EnableTrig(index_, on ? 1 : 0); });
  }
  void init_fifo() {
    run("Zorbelt_InitFIFO", [&] { return Zorbelt_InitFIFO(index_); });
  }
  uint32_t fifo_left() {
    uint32_t left = 0;
    run("Zorbelt_GetFIFOLeft", [&] { return Zorbelt_GetFIFOLeft(index_, &left); });
    return left;
  }
  // Reads at most `max_bytes` of captures; returns what arrived.
  std::vector<uint8_t> read_fifo(uint32_t max_bytes) {
    std::vector<uint8_t> data(max_bytes);
    data.resize(read_fifo_into(data));
    return data;
  }
  std::size_t read_fifo_into(std::span<uint8_t> buffer) {
    if (buffer.size() > UINT32_MAX) throw std::invalid_argument("a FIFO read moves at most 4 GiB");
    uint32_t delivered = 0;
    run("Zorbelt_ReadFIFO", [&] {
      return Zorbelt_ReadFIFO(index_, buffer.data(), static_cast<uint32_t>(buffer.size()),
                              &delivered);
    });
    return delivered < buffer.size() ? delivered : buffer.size();
  }

  // --- On-board buffer (64 KiB: a block must end by address 0xFFFF)
  std::vector<uint8_t> buffer_read(std::size_t address, std::size_t length,
                                   uint32_t timeout_ms = kDefaultTimeoutMs) {
    if (length == 0) throw std::invalid_argument("a buffer read of 0 bytes always fails");
    detail::check_buffer_range(address, length);
    if (length > UINT16_MAX) throw std::invalid_argument("a buffer read moves at most 65535 bytes");
    std::vector<uint8_t> data(length);
    run(
        "Zorbelt_BuffRead",
        [&] {
          return Zorbelt_BuffRead(index_, static_cast<uint16_t>(address), data.data(),
                                  static_cast<uint16_t>(length), timeout_ms);
        },
        length);
    return data;
  }
  void buffer_write(std::size_t address, std::span<const uint8_t> data,
                    uint32_t timeout_ms = kDefaultTimeoutMs) {
    detail::check_buffer_range(address, data.size());
    if (data.size() > UINT16_MAX)
      throw std::invalid_argument("a buffer write moves at most 65535 bytes");
    run("Zorbelt_BuffWrite", [&] {
      return Zorbelt_BuffWrite(index_, static_cast<uint16_t>(address), data.data(),
                               static_cast<uint16_t>(data.size()), timeout_ms);
    });
  }

  // --- Version and firmware update
  // The library's text (up to its zero byte), or the 50 bytes of the driver or the firmware.
  std::vector<uint8_t> version(VersionType type) {
    std::array<char, kVersionSize> record{};
    auto call = [&] {
      return Zorbelt_GetVersion(index_, static_cast<uint8_t>(type), record.data());
    };
    run("Zorbelt_GetVersion", call);
    std::size_t n = record.size();
    if (type == VersionType::Library)
      n = static_cast<std::size_t>(std::find(record.begin(), record.end(), '\0') - record.begin());
    return std::vector<uint8_t>(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // The adapter leaves the bus for firmware update; the object should be closed after it.
  void enter_dfu() {
    run("Zorbelt_DFUMode", [&] { return Zorbelt_DFUMode(index_); });
  }

  // Runs `work(adapter)` with this adapter's lock held, so that a sequence of calls (a flash
  // program and its status polls, say) is not interleaved with other threads' calls. The lock is
  // recursive: `work` calls the methods as usual.
  template <typename Work>
  decltype(auto) exclusive(Work&& work) {
    if (!mutex_) throw std::logic_error("zorbelt::Adapter used after it was moved from");
    std::lock_guard lock(*mutex_);
    return std::forward<Work>(work)(*this);
  }

 private:
  explicit Adapter(DeviceIndex index)
      : index_(index), mutex_(std::make_unique<std::recursive_mutex>()) {
    char field[10] = {};
    Zorbelt_GetSerialNo(index_, field);
    serial_ = detail::serial_text(field);
    token_ = detail::next_owner_token();
    detail::slot_owner(index_).store(token_);
  }

  // Each C call runs with the adapter's lock held; a failure throws what its code says (a read of
  // `read_length` bytes that fell short: ShortDataError).
  template <typename Call>
  void run(const char* export_name, Call&& c, std::optional<std::size_t> read_length = {}) {
    if (!mutex_) throw std::logic_error("zorbelt::Adapter used after it was moved from");
    std::lock_guard lock(*mutex_);
    check_ours(export_name);
    if (c() == 1) return;
    const uint32_t code = last_error();  // before present() makes calls of its own
    if (!present()) throw GoneError(export_name, code);
    if (code == ZORBELT_ERROR_SHORT_DATA && read_length)
      throw ShortDataError(export_name, *read_length, detail::arrived_per_log(*read_length));
    if (code == ZORBELT_ERROR_OUT_OF_STEP) throw OutOfStepError(export_name);
    throw Error(export_name, code);
  }

  // Before a call: the slot is still this object's, so the call reaches its adapter.
  void check_ours(const char* export_name) const {
    if (index_ != INVALID_DEVICE_INDEX && detail::slot_owner(index_).load() != token_)
      throw GoneError(export_name);
  }
  // The adapter this object opened is still there, open, in its slot.
  bool present() const {
    if (index_ == INVALID_DEVICE_INDEX || detail::slot_owner(index_).load() != token_) return false;
    char field[10] = {};
    return Zorbelt_GetSerialNo(index_, field) == DEV_EXIST_OPENED &&
           detail::serial_text(field) == serial_;
  }

  DeviceIndex index_;
  uint64_t token_ = 0;  // this object's mark on its slot (detail::slot_owner)
  std::string serial_;  // of the adapter opened
  std::unique_ptr<std::recursive_mutex> mutex_;
};

}  // namespace zorbelt

#endif  // ZORBELT_HPP
