// Requests on the model at its own clock.
#include "model_clock.h"

#include "transport/command_packet.h"
#include "zorbelt/sim/usb_timing.h"

namespace zorbelt::bench {

ModelClock::ModelClock(const sim::FlashTiming& timing) : s_(std::make_unique<sim::AdapterState>()) {
  sim::adapter_init(*s_, "BOUND");
  sim::adapter_set_usb(*s_, sim::UsbSpeed::FullSpeed);
  sim::flash_set_timing(*s_, timing);
  // Starts on a frame boundary, away from time zero. The offset never shows in a result, because
  // seconds() subtracts start_.
  start_ = now_ = 1000 * sim::kUsbFrameNs;
}

// Begins the request at now_, moves the clock straight to the time its fate falls due, and
// completes it there. Nothing sleeps, and the next request starts exactly where this one ended.
void ModelClock::write(const std::uint8_t* data, std::uint32_t n) {
  const sim::Fate f =
      sim::adapter_begin(*s_, sim::Request{sim::RequestKind::Write, n, 0, data, 0, now_});
  now_ = sim::fate_due_ns(f, now_);
  sim::adapter_write(*s_, f, data, n, now_);
}

void ModelClock::read(std::uint8_t* buf, std::uint32_t n) {
  const sim::Fate f =
      sim::adapter_begin(*s_, sim::Request{sim::RequestKind::Read, n, 0, nullptr, 0, now_});
  now_ = sim::fate_due_ns(f, now_);
  sim::adapter_read(*s_, f, buf, n, now_);
}

void ModelClock::request(std::uint8_t cls, std::uint8_t op) {
  CommandPacket p;
  BuildBareRequest(p, cls, op);
  write(p.bytes, 64);
}

void ModelClock::spi(std::uint8_t op, const std::uint8_t* command, std::uint8_t n,
                     std::uint32_t length) {
  CommandPacket p;
  BuildSpiDataRequest(p, op, command, n, length);
  write(p.bytes, 64);
}

void ModelClock::flash_command(std::initializer_list<std::uint8_t> bytes, const std::uint8_t* data,
                               std::uint32_t n) {
  spi(kOpSpiWrite, bytes.begin(), static_cast<std::uint8_t>(bytes.size()), n);
  // The packet has already announced n; the data follows as a write of its own, left out when
  // there is none.
  if (n > 0) write(data, n);
}

void ModelClock::wait_ready() {
  const std::uint8_t command[] = {0x05};
  std::uint8_t status = 0;
  // At least one status read is made even if the flash is idle. Each read moves the clock on,
  // which is what lets the busy bit clear in the end.
  do {
    spi(kOpSpiRead, command, 1, 1);
    read(&status, 1);
  } while (status & sim::kFlashStatusWip);
}

double ModelGpioReadSeconds() {
  // Over many calls, so that no single call's place in its 1 ms frame decides the figure.
  constexpr int kCalls = 100;
  ModelClock m(sim::kDefaultFlashTiming);
  std::uint8_t reply[64];
  for (int i = 0; i < kCalls; ++i) {
    m.request(CMD_CLASS_GPIO, kOpGpioRead);
    m.read(reply, 64);
  }
  return m.seconds() / kCalls;
}

}  // namespace zorbelt::bench
