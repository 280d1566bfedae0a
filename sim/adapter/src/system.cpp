// System commands of the firmware: its two version records, and leaving the bus for firmware
// update.
#include "internal.h"

namespace zorbelt::sim::detail {

Note system_command(AdapterState& s, const uint8_t* pkt) {
  switch (pkt[1]) {
    case kOpFirmwareVersion:
    case kOpHardwareVersion: {
      uint8_t reply[kPacketSize] = {kClassSystem};
      firmware_version(s, pkt[1], reply + 1);
      return pipe_queue_reply(s, reply) ? Note::Command : Note::ReplyDropped;
    }
    case kOpDfuMode:
      // The write itself completes; the bootloader then replaces the adapter on the bus.
      s.system.in_dfu = 1;
      ++s.system.dfu_entries;
      return Note::Command;
    default:
      return Note::UnknownCommand;
  }
}

}  // namespace zorbelt::sim::detail
