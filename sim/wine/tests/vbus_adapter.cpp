// The simulated adapter behind the virtual bus, driven through the real Win32 device stack:
// packets and replies, driver control requests, scripted fates (failures, delays, requests that
// only end when cancelled, and ones that finish after their cancel), the capture FIFO, and the
// firmware-update round trip seen as a removal and an arrival. The request record in shared
// memory shows what the adapter saw. Built for x64 and x86.
#include "harness.h"
#include "sim_shared.h"
#include "zorbelt/sim/adapter.h"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/faults.h"
#include "zorbelt/sim/protocol.h"

namespace {

using namespace zorbelt::wine;
using namespace zorbelt::wine::test;
namespace sim = zorbelt::sim;

std::vector<uint8_t> packet(uint8_t cls, uint8_t op) {
  std::vector<uint8_t> p(sim::kPacketSize, 0);
  p[0] = cls;
  p[1] = op;
  return p;
}

// The newest record of the request log, copied out under the lock.
sim::RequestRecord last_record(SharedAdapter& a) {
  Locked s(a);
  uint32_t n = sim::request_log_size(*s);
  const sim::RequestRecord* r = n ? sim::request_log_at(*s, n - 1) : nullptr;
  return r ? *r : sim::RequestRecord{};
}

void push(SharedAdapter& a, const sim::Fault& f) {
  Locked s(a);
  CHECK(sim::fault_push(*s, f), "fault queue full");
}

void packets_and_controls(HANDLE h, SharedAdapter& a) {
  // A command with a reply: the reply repeats the class.
  IoResult w = write_all(h, packet(sim::kClassGpio, sim::kOpGpioGetConfig));
  CHECK(w.error == 0 && w.bytes == 64, "GPIO packet: error %lu, %lu bytes", w.error, w.bytes);
  sim::RequestRecord rec = last_record(a);
  CHECK(rec.kind == sim::RequestKind::Write && rec.note == sim::Note::Command && rec.completed &&
            rec.bytes[0] == sim::kClassGpio,
        "record of the GPIO packet: kind %d note %d", int(rec.kind), int(rec.note));
  std::vector<uint8_t> reply(64);
  IoResult r = read_into(h, reply);
  CHECK(r.error == 0 && r.bytes == 64 && reply[0] == sim::kClassGpio,
        "GPIO reply: error %lu, %lu bytes, class 0x%02x", r.error, r.bytes, reply[0]);

  std::vector<uint8_t> version(sim::kVersionSize + 14, 0);
  IoResult v = control(h, sim::kIoctlGetVersion, version.data(), DWORD(version.size()));
  CHECK(v.error == 0 && v.bytes == sim::kVersionSize, "driver version: error %lu, %lu bytes",
        v.error, v.bytes);
  IoResult small = control(h, sim::kIoctlGetVersion, version.data(), 10);
  CHECK(small.error == ERROR_INSUFFICIENT_BUFFER, "version into 10 bytes: error %lu", small.error);
  IoResult unknown = control(h, 0x220040, nullptr, 0);
  CHECK(unknown.error == ERROR_INVALID_FUNCTION, "unknown code: error %lu", unknown.error);
  IoResult reset = control(h, sim::kIoctlReset, nullptr, 0);
  CHECK(reset.error == 0, "reset: error %lu", reset.error);
}

void scripted_fates(HANDLE h, SharedAdapter& a) {
  // Errors reach the caller exactly, through the bus and back.
  push(a, sim::fault_fail_now(sim::FaultMatch::Write, ERROR_GEN_FAILURE));
  IoResult w = write_all(h, packet(sim::kClassGpio, sim::kOpGpioGetConfig));
  CHECK(w.error == ERROR_GEN_FAILURE && w.bytes == 0, "failed write: error %lu", w.error);
  push(a, sim::fault_control_fail(ERROR_BAD_COMMAND));
  IoResult c = control(h, sim::kIoctlInitFifo, nullptr, 0);
  CHECK(c.error == ERROR_BAD_COMMAND, "failed control: error %lu", c.error);

  // A reply that comes later than the read was issued still arrives.
  write_all(h, packet(sim::kClassGpio, sim::kOpGpioGetConfig));
  push(a, sim::fault_late_reply(30));
  std::vector<uint8_t> reply(64);
  IoResult late = read_into(h, reply);
  CHECK(late.error == 0 && late.bytes == 64 && reply[0] == sim::kClassGpio,
        "late reply: error %lu, %lu bytes", late.error, late.bytes);

  // A read that only ends when cancelled ends aborted, and the adapter records the cancel.
  push(a, sim::fault_never(sim::FaultMatch::Read));
  Pending p;
  start_read(h, reply.data(), 64, p);
  CHECK(p.start_error == ERROR_IO_PENDING, "never-ending read: error %lu", p.start_error);
  CancelIo(h);
  IoResult r = finish(h, p);
  CHECK(r.error == ERROR_OPERATION_ABORTED, "cancelled read: error %lu", r.error);
  sim::RequestRecord rec = last_record(a);
  CHECK(rec.kind == sim::RequestKind::Read && rec.cancelled && rec.error == ERROR_OPERATION_ABORTED,
        "record of the cancelled read: cancelled %d error %u", rec.cancelled, rec.error);

  // One that finishes after its cancel: the caller that waits after CancelIo gets the data.
  write_all(h, packet(sim::kClassGpio, sim::kOpGpioGetConfig));
  push(a, sim::fault_late_after_cancel(sim::FaultMatch::Read, 40));
  std::fill(reply.begin(), reply.end(), 0);
  start_read(h, reply.data(), 64, p);
  CancelIo(h);
  r = finish(h, p);
  CHECK(r.error == 0 && r.bytes == 64 && reply[0] == sim::kClassGpio,
        "read finishing after its cancel: error %lu, %lu bytes", r.error, r.bytes);
  rec = last_record(a);
  CHECK(rec.cancelled && rec.completed && rec.count == 64,
        "record of the late read: cancelled %d completed %d count %u", rec.cancelled, rec.completed,
        rec.count);
}

void read_waits_for_data(HANDLE h) {
  // With nothing to read the read waits, as on the pipe, and takes the reply of the next command.
  std::vector<uint8_t> reply(64);
  Pending p;
  start_read(h, reply.data(), 64, p);
  CHECK(p.start_error == ERROR_IO_PENDING, "read with nothing waiting: error %lu", p.start_error);
  IoResult w = write_all(h, packet(sim::kClassGpio, sim::kOpGpioGetConfig));
  IoResult r = finish(h, p);
  CHECK(w.error == 0 && r.error == 0 && r.bytes == 64 && reply[0] == sim::kClassGpio,
        "parked read: write error %lu, read error %lu, %lu bytes", w.error, r.error, r.bytes);
}

void capture_fifo(HANDLE h, SharedAdapter& a) {
  write_all(h, packet(sim::kClassTrigger, sim::kOpTrigOn));
  bool captured;
  {
    Locked s(a);
    captured = sim::trigger_event(*s, sim_now_ns());
  }
  CHECK(captured, "trigger event not captured");
  IoResult left = control(h, sim::kIoctlGetFifoLeft, nullptr, 0);
  CHECK(left.error == 0 && left.bytes == sim::kCaptureSize, "FIFO left: error %lu, count %lu",
        left.error, left.bytes);
  std::vector<uint8_t> fifo(64, 0);
  IoResult got = control(h, sim::kIoctlReadFifo, fifo.data(), 64);
  CHECK(got.error == 0 && got.bytes == sim::kCaptureSize, "FIFO read: error %lu, %lu bytes",
        got.error, got.bytes);
  sim::Capture cap = sim::capture_decode(fifo.data());
  CHECK(cap.seq == 0 && cap.cause == sim::kCauseEvent, "capture: seq %u cause %u", cap.seq,
        unsigned(cap.cause));
  write_all(h, packet(sim::kClassTrigger, sim::kOpTrigOff));
}

void firmware_update(HANDLE bus, HANDLE& h, SharedAdapter& a, const char* serial) {
  EventWindow window;
  CHECK(window.ready() && window.sync(bus), "notification window: error %lu", GetLastError());
  if (!window.ready()) return;

  IoResult w = write_all(h, packet(sim::kClassSystem, sim::kOpDfuMode));
  CHECK(w.error == 0, "firmware-update packet: error %lu", w.error);
  CHECK(window.wait_for(DBT_DEVICEREMOVECOMPLETE, serial), "no removal for firmware update");
  CHECK(window.wait_for(DBT_DEVICEARRIVAL, serial, "df11"), "no firmware-update device");
  CHECK(path_of(serial).empty() && !path_of(serial, "df11").empty(),
        "listing during firmware update");
  IoResult gone = write_all(h, packet(sim::kClassGpio, sim::kOpGpioGetConfig));
  CHECK(gone.error != 0, "write to the adapter in firmware update succeeded");
  CloseHandle(h);
  h = INVALID_HANDLE_VALUE;

  // Back from firmware update: the firmware-update device goes, the adapter comes back.
  {
    Locked s(a);
    CHECK(sim::adapter_in_dfu(*s), "model not in firmware update");
    sim::adapter_return_from_dfu(*s);
  }
  DWORD e1 = bus_unplug(bus, serial), e2 = bus_plug(bus, serial);
  CHECK(e1 == 0 && e2 == 0, "return from firmware update: errors %lu %lu", e1, e2);
  CHECK(window.wait_for(DBT_DEVICEARRIVAL, serial), "no arrival after firmware update");
  std::string path = path_of(serial);
  h = open_adapter(path);
  CHECK(h != INVALID_HANDLE_VALUE, "open after firmware update: error %lu", GetLastError());
  std::vector<uint8_t> version(sim::kVersionSize);
  IoResult v = control(h, sim::kIoctlGetVersion, version.data(), sim::kVersionSize);
  CHECK(v.error == 0 && v.bytes == sim::kVersionSize, "version after return: error %lu", v.error);
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  HANDLE bus = bus_open(false);
  if (bus == INVALID_HANDLE_VALUE) {
    std::printf("FAIL: cannot open %s, error %lu\n", VBUS_CONTROL_PATH, GetLastError());
    return 1;
  }
  SharedAdapter first, second;
  DWORD e1 = sim_plug(bus, "ZBM00001", first), e2 = sim_plug(bus, "ZBM00002", second);
  CHECK(e1 == 0 && e2 == 0, "plug: errors %lu %lu", e1, e2);
  std::string path = path_of("ZBM00001");
  HANDLE h = open_adapter(path);
  CHECK(h != INVALID_HANDLE_VALUE, "open '%s': error %lu", path.c_str(), GetLastError());
  if (h != INVALID_HANDLE_VALUE) {
    packets_and_controls(h, first);
    scripted_fates(h, first);
    read_waits_for_data(h);
    capture_fifo(h, first);
    firmware_update(bus, h, first, "ZBM00001");
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }

  // The second adapter was never touched: its record is empty.
  {
    Locked s(second);
    CHECK(sim::request_log_total(*s) == 0, "second adapter saw %u requests",
          sim::request_log_total(*s));
  }
  bus_unplug(bus, "ZBM00001");
  bus_unplug(bus, "ZBM00002");
  CloseHandle(bus);
  std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
  return failures ? 1 : 0;
}
