// GPIO of the firmware: configuration word, two output bytes, and an input byte that reads the
// first output byte on lines configured as outputs and the test's pattern on the others.
#include "internal.h"

namespace zorbelt::sim::detail {

namespace {

uint8_t inputs_of(const GpioState& g) {
  const uint8_t dir = uint8_t(g.config & 0xFF);  // bit set: that line is an output
  return uint8_t((g.out[0] & dir) | (g.pattern & ~dir));
}

}  // namespace

void gpio_reset(AdapterState& s) {
  s.gpio = GpioState{};
  s.gpio.pattern = 0xFF;  // lines nobody drives are pulled up
  s.gpio.last_inputs = inputs_of(s.gpio);
}

void gpio_check_edge(AdapterState& s, uint64_t now_ns) {
  const uint8_t now_in = inputs_of(s.gpio);
  if (now_in == s.gpio.last_inputs) return;
  s.gpio.last_inputs = now_in;
  trigger_capture(s, kCauseInputEdge, now_ns);
}

Note gpio_command(AdapterState& s, const uint8_t* pkt, uint64_t now_ns) {
  uint8_t reply[kPacketSize] = {kClassGpio};
  switch (pkt[1]) {
    case kOpGpioRead:
      reply[1] = inputs_of(s.gpio);
      break;
    case kOpGpioGetConfig:
      reply[1] = uint8_t(s.gpio.config >> 24);
      reply[2] = uint8_t(s.gpio.config >> 16);
      reply[3] = uint8_t(s.gpio.config >> 8);
      reply[4] = uint8_t(s.gpio.config);
      break;
    case kOpGpioWrite:
      s.gpio.out[0] = pkt[8];
      s.gpio.out[1] = pkt[9];
      gpio_check_edge(s, now_ns);
      return Note::Command;
    case kOpGpioSetConfig:
      s.gpio.config = be32(pkt + 8);
      gpio_check_edge(s, now_ns);
      return Note::Command;
    default:
      return Note::UnknownCommand;
  }
  return pipe_queue_reply(s, reply) ? Note::Command : Note::ReplyDropped;
}

}  // namespace zorbelt::sim::detail

namespace zorbelt::sim {

uint32_t gpio_config(const AdapterState& s) {
  return s.gpio.config;
}
uint8_t gpio_output(const AdapterState& s, int which) {
  return s.gpio.out[which == 0 ? 0 : 1];
}
uint8_t gpio_inputs(const AdapterState& s) {
  return detail::inputs_of(s.gpio);
}

void gpio_set_pattern(AdapterState& s, uint8_t pattern, uint64_t now_ns) {
  s.gpio.pattern = pattern;
  detail::gpio_check_edge(s, now_ns);
}

}  // namespace zorbelt::sim
