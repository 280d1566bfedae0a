// A loopback adapter for testing the device stack: writes are queued per adapter and reads take
// them back; a read with nothing queued waits for the next write.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "model.h"

namespace zorbelt::wine {

// The control code the loopback answers with the number of bytes queued, as the byte count.
inline constexpr uint32_t kEchoQueuedCode = 0x220018;

class EchoModel : public Model {
 public:
  void request(Replier& out, const vbus_request& r, std::span<const uint8_t> input) override;
  void cancelled(Replier& out, uint64_t id, const char* serial) override;
  void aborted(Replier& out, uint64_t id, const char* serial) override;
  void arrived(Replier& out, const char* serial) override;
  void removed(Replier& out, const char* serial) override;

 private:
  struct ParkedRead {
    uint64_t id;
    uint32_t length;
  };
  struct Adapter {
    std::deque<uint8_t> queued;
    std::deque<ParkedRead> reads;
  };
  void serve_reads(Replier& out, Adapter& a);
  bool drop_read(uint64_t id, const char* serial);

  std::map<std::string, Adapter> adapters_;
};

}  // namespace zorbelt::wine
