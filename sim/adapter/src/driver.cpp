// The kernel driver's control requests: reset of the pipe, driver version, and the capture FIFO.
#include "internal.h"

namespace zorbelt::sim::detail {

ControlResult driver_control(AdapterState& s, uint32_t code, uint8_t* out, uint32_t out_len) {
  switch (code) {
    case kIoctlReset:
      // Brings the pipe back in step; settings, buffer, flash and FIFO stay.
      pipe_reset(s);
      return ControlResult{0, 0, Note::Control};
    case kIoctlGetVersion:
      if (out == nullptr || out_len < kVersionSize) {
        return ControlResult{kErrorInsufficientBuffer, 0, Note::Control};
      }
      driver_version(out);
      return ControlResult{0, kVersionSize, Note::Control};
    case kIoctlReadFifo: {
      const uint32_t n = out == nullptr ? 0 : min_u32(out_len, s.fifo.count);
      fifo_read(s, out, n);
      return ControlResult{0, n, Note::Control};
    }
    case kIoctlGetFifoLeft:
      return ControlResult{0, s.fifo.count, Note::Control};
    case kIoctlInitFifo:
      fifo_clear(s);
      return ControlResult{0, 0, Note::Control};
    default:
      return ControlResult{kErrorInvalidFunction, 0, Note::UnknownControl};
  }
}

}  // namespace zorbelt::sim::detail
