// Fuzz target: the library against an adapter and a driver that answer however the input says.
// The input is a run of export calls with their arguments; before each call it also says, for
// each request the call will make, how that request ends: as the model answers, failing with any
// error, pending then done or failed, never (until cancelled), late after a cancel, moving fewer
// or no bytes, reporting more than asked, delivering bytes of its own, or the adapter unplugged
// while it pends. After every call: the guard bytes around the caller's buffers are whole, the
// inputs unchanged, the result and the outputs follow the header's rules, a successful call's
// outputs came from its own exchange, and no command was taken as data.
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "driver_answers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_process.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/protocol.h"
#include "zorbelt/sim/state.h"

namespace {

using namespace zorbelt;
using zorbelt::fuzz::FuzzInput;
using zorbelt::fuzz::Violation;
using zorbelt::sim::RequestKind;

constexpr char kSerial[] = "ZBFUZZ01";
constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::uint8_t kFill = 0xEE;            // what an output holds before the call
constexpr std::uint32_t kMaxLength = 1u << 17;  // the longest data phase a run asks for
constexpr unsigned kMaxCalls = 24;
constexpr unsigned kMaxAnswers = 4;  // requests of one call that the input decides

// A caller's buffer with guard bytes on both sides, in an allocation of exactly that size so that
// AddressSanitizer sees anything further out.
class Guarded {
 public:
  explicit Guarded(std::size_t n, std::uint8_t fill = kFill) : n_(n), mem_(n + 2 * kGuard) {
    std::memset(mem_.data(), kGuardByte, kGuard);
    std::memset(mem_.data() + kGuard, fill, n);
    std::memset(mem_.data() + kGuard + n, kGuardByte, kGuard);
  }
  std::uint8_t* data() { return mem_.data() + kGuard; }
  const std::uint8_t* data() const { return mem_.data() + kGuard; }
  std::size_t size() const { return n_; }
  void Check(const char* what) const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (mem_[i] != kGuardByte || mem_[kGuard + n_ + i] != kGuardByte)
        Violation("%s: a guard byte around the caller's %zu-byte buffer changed", what, n_);
    }
  }
  bool All(std::uint8_t value, std::size_t from = 0) const {
    for (std::size_t i = from; i < n_; ++i)
      if (data()[i] != value) return false;
    return true;
  }

 private:
  std::size_t n_;
  std::vector<std::uint8_t> mem_;
};

// How one request ends, as the input chose.
enum class Way : std::uint8_t {
  AsModel,
  FailNow,
  PendThenDone,
  PendThenFail,
  Never,
  LateAfterCancel,
  Short,
  Empty,
  OverLong,
  OwnBytes,
  Unplug,
  kCount
};
struct Answer {
  Way way = Way::AsModel;
  std::uint32_t error = 0;
  std::uint32_t delay_ms = 0;
  std::uint32_t n = 0;
  std::vector<std::uint8_t> bytes;
};

// What a call's requests did, seen from the driver's side.
struct Seen {
  std::uint32_t seq = 0;
  RequestKind kind{};
  std::uint32_t length = 0;
  std::uintptr_t buffer = 0;
  Way way = Way::AsModel;
  bool completed = false;
  std::uint32_t error = 0;
  std::uint32_t count = 0;
  int reply_of = -1;              // a read that took a queued reply: the call that caused it
  bool taken_as_data = false;     // a write the adapter took as data (a data phase was open)
  std::vector<std::uint8_t> out;  // read, control: the bytes in the buffer at completion
};

// The driver's side of the current run; touched with the bus lock held (hooks) or between calls.
struct Driver {
  std::vector<Answer> plan;
  std::vector<Seen> seen;
  int call = 0;
  // Which call's command queued each reply the adapter still holds, by queue position.
  int reply_tag[sim::kReplyQueueSize]{};
  std::uint8_t replies_known = 0;
  // The unplug an answer asked for, done off the bus lock by the unplugger thread.
  std::mutex mutex;
  std::condition_variable changed;
  bool unplug_wanted = false;
  bool unplug_done = false;
};
// Never destroyed: the unplugger thread waits on it until the process is gone.
Driver& g_driver = *new Driver;

void OnIssued(sim::AdapterState&, const sim::Request& request, sim::Fate& fate, void*) {
  Driver& d = g_driver;
  const std::size_t i = d.seen.size();
  Seen seen;
  seen.seq = fate.seq;
  seen.kind = request.kind;
  seen.length = request.length;
  seen.buffer = request.buf_addr;
  // Driver requests are waited for without limit, as the library means to: one that never ends
  // would hold the call for good, so they are not given that answer.
  const bool waits_for_good = request.kind == RequestKind::Control;
  if (i < d.plan.size() && fate.error == 0 &&
      !(waits_for_good && (d.plan[i].way == Way::Never || d.plan[i].way == Way::LateAfterCancel))) {
    const Answer& a = d.plan[i];
    seen.way = a.way;
    switch (a.way) {
      case Way::FailNow:
        fate.error = a.error;
        break;
      case Way::PendThenDone:
        fate.timing = sim::Timing::After;
        fate.delay_ms = a.delay_ms;
        break;
      case Way::PendThenFail:
        fate.timing = sim::Timing::After;
        fate.delay_ms = a.delay_ms;
        fate.error = a.error;
        break;
      case Way::Never:
        fate.timing = sim::Timing::UntilCancel;
        break;
      case Way::LateAfterCancel:
        fate.timing = sim::Timing::LateAfterCancel;
        fate.delay_ms = a.delay_ms;
        break;
      case Way::Short:
        fate.flags |= sim::kFaultLimitCount;
        fate.max_count = request.length == 0 ? 0 : a.n % request.length;
        break;
      case Way::Empty:
        fate.flags |= sim::kFaultLimitCount;
        fate.max_count = 0;
        break;
      case Way::Unplug: {
        fate.timing = sim::Timing::UntilCancel;
        std::lock_guard lock(d.mutex);
        d.unplug_wanted = true;
        d.changed.notify_all();
        break;
      }
      default:
        break;
    }
  }
  d.seen.push_back(std::move(seen));
}

void OnCompleted(sim::AdapterState& s, const sim::Fate& fate, std::uint8_t* buffer,
                 std::uint32_t length, sim::Completion& c, void*) {
  Driver& d = g_driver;
  Seen* seen = nullptr;
  for (auto it = d.seen.rbegin(); it != d.seen.rend(); ++it) {
    if (it->seq == fate.seq) {
      seen = &*it;
      break;
    }
  }
  // Which reply a read took, and which call's command queued a new one.
  const std::uint8_t count = s.pipe.reply_count;
  const std::uint8_t head = s.pipe.reply_head;
  if (fate.kind == RequestKind::Write && count == d.replies_known + 1) {
    d.reply_tag[(head + count - 1) % sim::kReplyQueueSize] = d.call;
  } else if (fate.kind == RequestKind::Read && count + 1 == d.replies_known && seen != nullptr) {
    seen->reply_of = d.reply_tag[(head + sim::kReplyQueueSize - 1) % sim::kReplyQueueSize];
  }
  d.replies_known = count;
  if (seen == nullptr) return;
  if (fate.kind == RequestKind::Write && c.error == 0) {
    const sim::RequestRecord* record = sim::request_log_find(s, fate.seq);
    seen->taken_as_data =
        record != nullptr && (record->note == sim::Note::Data || record->note == sim::Note::Excess);
  }
  const std::size_t i = static_cast<std::size_t>(seen - d.seen.data());
  if (c.error == 0 && i < d.plan.size()) {
    const Answer& a = d.plan[i];
    if (a.way == Way::OverLong && c.count == length) c.count = length + 1 + a.n % 4096;
    if (a.way == Way::OwnBytes && buffer != nullptr) {
      // A driver that delivers n bytes wrote n bytes: the rest of the buffer is as the read left
      // it before the model ran, which the library cleared.
      const std::uint32_t n = static_cast<std::uint32_t>(a.bytes.size()) < length
                                  ? static_cast<std::uint32_t>(a.bytes.size())
                                  : length;
      const std::uint32_t had = c.count < length ? c.count : length;
      if (n != 0) std::memcpy(buffer, a.bytes.data(), n);
      if (had > n) std::memset(buffer + n, 0, had - n);
      c.count = n;
    }
  }
  seen->completed = true;
  seen->error = c.error;
  seen->count = c.count;
  if (buffer != nullptr && fate.kind != RequestKind::Write)
    seen->out.assign(buffer, buffer + (c.count < length ? c.count : length));
}

const zorbelt::host::DriverAnswers kAnswers{OnIssued, OnCompleted, nullptr};

void Unplugger() {
  Driver& d = g_driver;
  std::unique_lock lock(d.mutex);
  for (;;) {
    d.changed.wait(lock, [&] { return d.unplug_wanted; });
    d.unplug_wanted = false;
    lock.unlock();
    sim::bus_unplug(kSerial);
    lock.lock();
    d.unplug_done = true;
    d.changed.notify_all();
  }
}

// --- The input's choices ----------------------------------------------------------------------

std::uint32_t Error(FuzzInput& in) {
  static constexpr std::uint32_t kErrors[] = {31, 995, 1167, 122, 1, 87, 6, 2, 21, 1784};
  const unsigned k = in.pick(std::size(kErrors) + 1);
  std::uint32_t e = k < std::size(kErrors) ? kErrors[k] : in.take<std::uint32_t>();
  // A failed call that says "pending" is no answer a driver gives: the request would not exist.
  if (e == sim::kErrorIoPending || e == 0) e = sim::kErrorGenFailure;
  return e;
}

Answer TakeAnswer(FuzzInput& in) {
  Answer a;
  a.way = static_cast<Way>(in.pick(static_cast<unsigned>(Way::kCount)));
  switch (a.way) {
    case Way::FailNow:
    case Way::PendThenFail:
      a.error = Error(in);
      a.delay_ms = in.pick(3);
      break;
    case Way::PendThenDone:
    case Way::LateAfterCancel:
      a.delay_ms = in.pick(4);
      break;
    case Way::Short:
    case Way::OverLong:
      a.n = in.take<std::uint16_t>();
      break;
    case Way::OwnBytes: {
      const unsigned n = in.pick(4) == 0 ? in.take<std::uint16_t>() % 1024 : in.pick(66);
      a.bytes.resize(n);
      in.bytes(a.bytes.data(), n);
      break;
    }
    default:
      break;
  }
  return a;
}

std::uint32_t Timeout(FuzzInput& in) {
  static constexpr std::uint32_t kTimeouts[] = {0, 1, 2, 5, 10, 30};
  return kTimeouts[in.pick(std::size(kTimeouts))];
}

std::uint32_t Length(FuzzInput& in, std::uint32_t largest) {
  const std::uint32_t kLengths[] = {0, 1, 2, 3, 56, 63, 64, 65, 512, 4096, largest};
  const unsigned k = in.pick(std::size(kLengths) + 2);
  const std::uint32_t n = k < std::size(kLengths) ? kLengths[k] : in.take<std::uint32_t>();
  return n > largest ? n % (largest + 1) : n;
}

// The arguments of the SPI and buffer data calls: command bytes in an allocation of exactly the
// length given (reading more is caught), the buffer address, and the data length.
struct DataArgs {
  std::vector<std::uint8_t> command;
  std::uint16_t address = 0;
  std::uint32_t length = 0;
  std::uint8_t command_length() const { return static_cast<std::uint8_t>(command.size()); }
};
DataArgs TakeDataArgs(FuzzInput& in, std::uint32_t largest) {
  DataArgs a;
  a.command.resize(in.byte());
  in.bytes(a.command.data(), a.command.size());
  a.address = in.take<std::uint16_t>();
  a.length = Length(in, largest);
  return a;
}

// --- The adapter between runs -----------------------------------------------------------------

struct Slot {
  DeviceIndex index = INVALID_DEVICE_INDEX;
  bool disturbed = true;  // unplugged, in firmware update, or opened and closed by the run
};
Slot g_slot;

// A freshly plugged adapter, open, before each run (or just a reset pipe when nothing moved it).
void Restore() {
  zorbelt::host::set_driver_answers(nullptr);
  if (g_slot.disturbed) {
    for (DeviceIndex i = 0; i < 10; ++i) Zorbelt_CloseDevice(i);
    sim::bus_unplug(kSerial);  // in firmware update or not; nothing when it is already out
    if (!sim::bus_plug(kSerial)) Violation("the adapter could not be plugged in again");
    g_slot.index = Zorbelt_OpenDevice();
    if (g_slot.index == INVALID_DEVICE_INDEX) Violation("a present adapter did not open");
    g_slot.disturbed = false;
  } else if (Zorbelt_ResetDevice(g_slot.index) != 1) {
    Violation("a reset with nothing in the way failed");
  }
  sim::with_adapter(kSerial,
                    [](sim::AdapterState& s) { g_driver.replies_known = s.pipe.reply_count; });
  zorbelt::host::set_driver_answers(&kAnswers);
}

DeviceIndex Index(FuzzInput& in) {
  switch (in.pick(8)) {
    case 6:
      return in.byte();
    case 7:
      return static_cast<DeviceIndex>((g_slot.index + 1) % 10);
    default:
      return g_slot.index;
  }
}

// --- Checks ------------------------------------------------------------------------------------

// The requests of the current call, by kind, in order.
const Seen* Nth(RequestKind kind, unsigned n) {
  for (const Seen& s : g_driver.seen) {
    if (s.kind != kind) continue;
    if (n-- == 0) return &s;
  }
  return nullptr;
}

void ExpectNoRequest(const char* what) {
  if (!g_driver.seen.empty()) Violation("%s: a request for an index outside 0 to 9", what);
}

// Success of an export that sends a request: the request was written.
void ExpectWritten(const char* what, std::uint8_t result) {
  if (result > 1) Violation("%s returned %u", what, result);
  const Seen* w = Nth(RequestKind::Write, 0);
  if (result == 1 && (w == nullptr || !w->completed || w->error != 0))
    Violation("%s succeeded though its request was not written", what);
}

// A reply-reading export that succeeded: the reply it used is the one read, of the class sent.
const Seen& ExpectReply(const char* what, std::uint8_t cls) {
  const Seen* r = Nth(RequestKind::Read, 0);
  if (r == nullptr || !r->completed || r->error != 0 || r->count == 0)
    Violation("%s succeeded without a reply", what);
  if (r->out.empty() || r->out[0] != cls) Violation("%s accepted a reply of another class", what);
  return *r;
}

std::uint8_t ReplyByte(const Seen& r, std::size_t i) {
  return i < r.out.size() ? r.out[i] : 0;  // what did not arrive reads as zero
}

// A data read into `buffer`: what arrived, then zeros; untouched when no read was made.
void ExpectReadData(const char* what, const Guarded& buffer, unsigned nth) {
  const Seen* r = Nth(RequestKind::Read, nth);
  if (r == nullptr || r->buffer != reinterpret_cast<std::uintptr_t>(buffer.data())) {
    if (!buffer.All(kFill)) Violation("%s wrote its buffer without reading into it", what);
    return;
  }
  const std::size_t arrived = r->completed ? r->out.size() : 0;
  if (arrived != 0 && std::memcmp(buffer.data(), r->out.data(), arrived) != 0)
    Violation("%s: the buffer does not hold the bytes that arrived", what);
  if (!buffer.All(0, arrived)) Violation("%s: bytes that did not arrive are not zero", what);
}

// A read that succeeded moved at least one byte.
void ExpectDataArrived(const char* what, std::uint8_t result) {
  if (result != 1) return;
  const Seen* read = Nth(RequestKind::Read, 0);
  if (read == nullptr || read->error != 0 || read->count == 0)
    Violation("%s succeeded though no byte arrived", what);
}

// Reopens included: the open of a slot left out of step brings the adapter's pipe back in step.
void ExpectOwnExchange(const char* what, std::uint8_t result) {
  const Seen* first = Nth(RequestKind::Write, 0);
  if (first != nullptr && first->taken_as_data)
    Violation("%s: the adapter took the command as data of an earlier exchange", what);
  if (result != 1) return;
  for (const Seen& s : g_driver.seen) {
    if (s.reply_of >= 0 && s.reply_of != g_driver.call && s.way != Way::OwnBytes)
      Violation("%s succeeded on a reply to call %d, not its own", what, s.reply_of);
  }
}

// An export that only sends a command: written when it succeeded, and taken as a command.
void ExpectCommandSent(const char* what, std::uint8_t result) {
  ExpectWritten(what, result);
  ExpectOwnExchange(what, result);
}

// A FIFO export that succeeded: the 4-byte count it gave is the one its driver request returned.
void ExpectDriverCount(const char* what, const Guarded& word) {
  const Seen* control = Nth(RequestKind::Control, 0);
  std::uint32_t value = 0;
  std::memcpy(&value, word.data(), 4);
  if (control == nullptr || control->error != 0 || value != control->count)
    Violation("%s is not the driver's", what);
}

void ExpectAllWritten(const char* what, std::uint8_t result, const Seen* data, std::uint32_t n) {
  if (result != 1 || n == 0) return;
  if (data == nullptr || !data->completed || data->error != 0 || data->count < n)
    Violation("%s succeeded though %u data bytes were not all written", what, n);
}

// --- One call ----------------------------------------------------------------------------------

enum Op : unsigned {
  kOpen,
  kOpenByNumber,
  kClose,
  kCloseByNumber,
  kReset,
  kSerialNo,
  kNotify,
  kSpiSetConfig,
  kSpiGetConfig,
  kSpiTransfer,
  kSpiRead,
  kSpiWrite,
  kGpioSetConfig,
  kGpioGetConfig,
  kGpioWrite,
  kGpioRead,
  kTrigSetConfig,
  kTrigGetConfig,
  kEnableTrig,
  kInitFifo,
  kFifoLeft,
  kReadFifo,
  kBuffRead,
  kBuffWrite,
  kVersion,
  kDfu,
  kOpCount
};

void ZORBELT_CALL OnDeviceEvent(std::uint8_t, std::uint8_t) {}

void OneCall(FuzzInput& in) {
  const unsigned op = in.pick(kOpCount);
  g_driver.plan.clear();
  g_driver.seen.clear();
  const unsigned answers = in.pick(kMaxAnswers + 1);
  for (unsigned i = 0; i < answers; ++i) g_driver.plan.push_back(TakeAnswer(in));
  const DeviceIndex index = Index(in);
  const bool valid = index < 10;
  std::uint8_t r = 0;
  switch (op) {
    case kOpen:
    case kOpenByNumber: {
      char text[24]{};
      in.bytes(text, in.pick(sizeof text));
      r = op == kOpen ? Zorbelt_OpenDevice() : Zorbelt_OpenDeviceByNumber(text);
      if (r != INVALID_DEVICE_INDEX && r >= 10) Violation("an open returned slot %u", r);
      g_slot.disturbed = true;
      break;
    }
    case kClose:
    case kCloseByNumber: {
      char text[24]{};
      in.bytes(text, in.pick(sizeof text));
      r = op == kClose ? Zorbelt_CloseDevice(index) : Zorbelt_CloseDeviceByNumber(text);
      if (r != 1) Violation("a close returned %u", r);
      g_slot.disturbed = true;
      break;
    }
    case kReset:
      r = Zorbelt_ResetDevice(index);
      if (r > 1) Violation("ResetDevice returned %u", r);
      break;
    case kSerialNo: {
      Guarded serial(10);
      r = Zorbelt_GetSerialNo(index, reinterpret_cast<char*>(serial.data()));
      serial.Check("GetSerialNo");
      if (r > DEV_EXIST_OPENED) Violation("GetSerialNo returned %u", r);
      if (!valid && (r != 0 || !serial.All(kFill)))
        Violation("GetSerialNo for index %u wrote its field", index);
      if (valid && r == DEV_NOT_EXIST && !serial.All(0))
        Violation("GetSerialNo of an empty slot left bytes in the field");
      ExpectNoRequest("GetSerialNo");
      return;
    }
    case kNotify:
      r = Zorbelt_SetUSBNotify(0, in.pick(2) ? OnDeviceEvent : nullptr);
      if (r != 0) Violation("SetUSBNotify returned %u", r);
      return;
    case kSpiSetConfig:
    case kTrigSetConfig: {
      const bool spi = op == kSpiSetConfig;
      const char* what = spi ? "SPISetConfig" : "TrigSetConfig";
      Guarded config(spi ? sizeof(SPIConfig) : sizeof(TrigConfig), in.byte());
      r = spi ? Zorbelt_SPISetConfig(index, reinterpret_cast<const SPIConfig*>(config.data()))
              : Zorbelt_TrigSetConfig(index, reinterpret_cast<const TrigConfig*>(config.data()));
      config.Check(what);
      ExpectCommandSent(what, r);
      break;
    }
    case kSpiGetConfig:
    case kTrigGetConfig: {
      const bool spi = op == kSpiGetConfig;
      const char* what = spi ? "SPIGetConfig" : "TrigGetConfig";
      Guarded config(spi ? sizeof(SPIConfig) : sizeof(TrigConfig));
      r = spi ? Zorbelt_SPIGetConfig(index, reinterpret_cast<SPIConfig*>(config.data()))
              : Zorbelt_TrigGetConfig(index, reinterpret_cast<TrigConfig*>(config.data()));
      config.Check(what);
      if (r > 1) Violation("%s returned %u", what, r);
      if (r == 0 && !config.All(kFill)) Violation("%s failed and wrote its output", what);
      if (r == 1) {
        const Seen& reply = ExpectReply(what, spi ? 0x82 : 0x8E);
        for (std::size_t i = 0; i < config.size(); ++i)
          if (config.data()[i] != ReplyByte(reply, i + 1))
            Violation("%s: the settings are not the reply's", what);
      }
      ExpectOwnExchange(what, r);
      break;
    }
    case kSpiTransfer: {
      const std::uint32_t n = Length(in, 0xFFFF);
      Guarded out(n, in.byte());
      Guarded input(n);
      const std::vector<std::uint8_t> sent(out.data(), out.data() + n);
      r = Zorbelt_SPITransfer(index, out.data(), input.data(), static_cast<std::uint16_t>(n),
                              Timeout(in));
      out.Check("SPITransfer out");
      input.Check("SPITransfer in");
      if (n != 0 && std::memcmp(sent.data(), out.data(), n) != 0)
        Violation("SPITransfer changed the bytes it was to send");
      if (r > 1) Violation("SPITransfer returned %u", r);
      ExpectReadData("SPITransfer", input, 0);
      ExpectDataArrived("SPITransfer", r);
      ExpectAllWritten("SPITransfer", r, Nth(RequestKind::Write, 1), n);
      ExpectOwnExchange("SPITransfer", r);
      break;
    }
    case kSpiRead:
    case kBuffRead: {
      const bool spi = op == kSpiRead;
      const char* what = spi ? "SPIRead" : "BuffRead";
      const DataArgs a = TakeDataArgs(in, spi ? kMaxLength : 0xFFFF);
      const std::uint32_t n = a.length;
      Guarded data(n);
      const std::uint32_t timeout = Timeout(in);
      r = spi ? Zorbelt_SPIRead(index, a.command.data(), a.command_length(), data.data(), n,
                                timeout)
              : Zorbelt_BuffRead(index, a.address, data.data(), static_cast<std::uint16_t>(n),
                                 timeout);
      data.Check(what);
      if (r > 1) Violation("%s returned %u", what, r);
      if (n == 0 && r != 0) Violation("%s of length 0 succeeded", what);
      ExpectReadData(what, data, 0);
      ExpectDataArrived(what, r);
      ExpectOwnExchange(what, r);
      break;
    }
    case kSpiWrite:
    case kBuffWrite: {
      const bool spi = op == kSpiWrite;
      const char* what = spi ? "SPIWrite" : "BuffWrite";
      const DataArgs a = TakeDataArgs(in, spi ? kMaxLength : 0xFFFF);
      const std::uint32_t n = a.length;
      Guarded data(n, in.byte());
      const std::vector<std::uint8_t> sent(data.data(), data.data() + n);
      const std::uint32_t timeout = Timeout(in);
      r = spi ? Zorbelt_SPIWrite(index, a.command.data(), a.command_length(), data.data(), n,
                                 timeout)
              : Zorbelt_BuffWrite(index, a.address, data.data(), static_cast<std::uint16_t>(n),
                                  timeout);
      data.Check(what);
      if (n != 0 && std::memcmp(sent.data(), data.data(), n) != 0)
        Violation("%s changed the bytes it was to write", what);
      ExpectWritten(what, r);
      ExpectAllWritten(what, r, Nth(RequestKind::Write, 1), n);
      ExpectOwnExchange(what, r);
      break;
    }
    case kGpioSetConfig:
      r = Zorbelt_GPIOSetConfig(index, in.take<std::uint32_t>());
      ExpectCommandSent("GPIOSetConfig", r);
      break;
    case kGpioWrite:
      r = Zorbelt_GPIOWrite(index, in.byte(), in.byte());
      ExpectCommandSent("GPIOWrite", r);
      break;
    case kGpioGetConfig: {
      Guarded word(4);
      r = Zorbelt_GPIOGetConfig(index, reinterpret_cast<std::uint32_t*>(word.data()));
      word.Check("GPIOGetConfig");
      if (r > 1) Violation("GPIOGetConfig returned %u", r);
      if (r == 0 && !word.All(kFill)) Violation("GPIOGetConfig failed and wrote its output");
      if (r == 1) {
        const Seen& reply = ExpectReply("GPIOGetConfig", 0x85);
        std::uint32_t value = 0;
        std::memcpy(&value, word.data(), 4);
        const std::uint32_t expected = (std::uint32_t{ReplyByte(reply, 1)} << 24) |
                                       (std::uint32_t{ReplyByte(reply, 2)} << 16) |
                                       (std::uint32_t{ReplyByte(reply, 3)} << 8) |
                                       ReplyByte(reply, 4);
        if (value != expected) Violation("GPIOGetConfig: the word is not the reply's");
      }
      ExpectOwnExchange("GPIOGetConfig", r);
      break;
    }
    case kGpioRead: {
      Guarded value(1);
      r = Zorbelt_GPIORead(index, value.data());
      value.Check("GPIORead");
      if (r > 1) Violation("GPIORead returned %u", r);
      if (r == 0 && !value.All(kFill)) Violation("GPIORead failed and wrote its output");
      if (r == 1 && value.data()[0] != ReplyByte(ExpectReply("GPIORead", 0x85), 1))
        Violation("GPIORead: the byte is not the reply's");
      ExpectOwnExchange("GPIORead", r);
      break;
    }
    case kEnableTrig:
      r = Zorbelt_EnableTrig(index, in.byte());
      ExpectCommandSent("EnableTrig", r);
      break;
    case kInitFifo:
      r = Zorbelt_InitFIFO(index);
      if (r > 1) Violation("InitFIFO returned %u", r);
      break;
    case kFifoLeft: {
      Guarded left(4);
      r = Zorbelt_GetFIFOLeft(index, reinterpret_cast<std::uint32_t*>(left.data()));
      left.Check("GetFIFOLeft");
      if (r > 1) Violation("GetFIFOLeft returned %u", r);
      if (r == 0 && !left.All(kFill)) Violation("GetFIFOLeft failed and wrote its output");
      if (r == 1) ExpectDriverCount("GetFIFOLeft: the count", left);
      break;
    }
    case kReadFifo: {
      const std::uint32_t n = Length(in, 1u << 16);
      Guarded buffer(n);
      Guarded delivered(4);
      r = Zorbelt_ReadFIFO(index, buffer.data(), n,
                           reinterpret_cast<std::uint32_t*>(delivered.data()));
      buffer.Check("ReadFIFO");
      delivered.Check("ReadFIFO delivered");
      if (r > 1) Violation("ReadFIFO returned %u", r);
      if (r == 1) ExpectDriverCount("ReadFIFO: the count delivered", delivered);
      break;
    }
    case kVersion: {
      const std::uint8_t type = in.pick(6) == 0 ? in.byte() : in.pick8(4);
      Guarded buffer(50);
      r = Zorbelt_GetVersion(index, type, reinterpret_cast<char*>(buffer.data()));
      buffer.Check("GetVersion");
      if (r > 1) Violation("GetVersion returned %u", r);
      if (r == 0 && !buffer.All(kFill)) Violation("GetVersion failed and wrote its buffer");
      if (r == 1 && type == 0 && (buffer.data()[36] != 0 || !buffer.All(kFill, 37)))
        Violation("GetVersion 0 is not the 37-byte text");
      if (r == 1 && type == 1) {
        const Seen* control = Nth(RequestKind::Control, 0);
        if (control == nullptr || control->error != 0 || control->count == 0)
          Violation("GetVersion 1 succeeded without the driver's record");
        for (std::size_t i = 0; i < 50; ++i)
          if (buffer.data()[i] != (i < control->out.size() ? control->out[i] : 0))
            Violation("GetVersion 1: the record is not the driver's, then zeros");
        if (!buffer.All(kFill, 50)) Violation("GetVersion 1 wrote past the 50-byte record");
      }
      if (r == 1 && (type == 2 || type == 3)) {
        const Seen& reply = ExpectReply("GetVersion", 0x8F);
        for (std::size_t i = 0; i < 50; ++i)
          if (buffer.data()[i] != ReplyByte(reply, i + 1))
            Violation("GetVersion %u: the record is not the reply's", type);
      }
      if (type >= 2) ExpectOwnExchange("GetVersion", r);
      break;
    }
    case kDfu:
      r = Zorbelt_DFUMode(index);
      ExpectWritten("DFUMode", r);
      if (r == 1 || !g_driver.seen.empty()) g_slot.disturbed = true;
      break;
  }
  if (!valid && op != kOpen && op != kOpenByNumber && op != kCloseByNumber)
    ExpectNoRequest("an export");
}

void WaitForUnplug() {
  Driver& d = g_driver;
  std::unique_lock lock(d.mutex);
  bool asked = false;
  for (const Seen& s : d.seen) asked = asked || s.way == Way::Unplug;
  if (!asked) return;
  d.changed.wait(lock, [&] { return d.unplug_done; });
  d.unplug_done = false;
  g_slot.disturbed = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zorbelt::fuzz::StartLibraryInOwnNamespace("adapter");
  zorbelt::fuzz::TraceToNowhere(true);
  std::thread(Unplugger).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Restore();
  for (unsigned calls = 0; calls < kMaxCalls && !in.empty(); ++calls) {
    ++g_driver.call;
    OneCall(in);
    WaitForUnplug();
  }
  zorbelt::host::set_driver_answers(nullptr);
  return 0;
}
