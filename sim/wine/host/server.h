// The host's side of the inverted call: keeps NEXT requests pending on the bus, hands each
// forwarded request or notice to the model, and sends the model's replies back.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <vector>

#include "model.h"

namespace zorbelt::wine {

class Server : public Replier {
 public:
  // `bus` is an overlapped handle of the control device; the server does not own it.
  Server(HANDLE bus, Model& model, bool verbose);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until `stop` is signalled; signals `ready` once its first requests are pending.
  // 0, or the Win32 error that ended it.
  DWORD run(HANDLE stop, HANDLE ready);

  void reply(uint64_t id, int32_t status, uint32_t information,
             std::span<const uint8_t> data) override;

 private:
  // Several NEXT requests stay pending so the bus never waits for the host between requests.
  static constexpr size_t kSlots = 4;
  // Input bytes that come with a request; longer inputs are fetched.
  static constexpr size_t kInline = 64 * 1024;

  struct Slot {
    OVERLAPPED ov{};
    DWORD bytes = 0;  // of the completed record
    std::vector<uint8_t> buffer;
  };

  DWORD issue(Slot& slot);
  void handle(const uint8_t* record, DWORD bytes);

  HANDLE bus_;
  Model& model_;
  bool verbose_;
  std::array<Slot, kSlots> slots_;
  std::vector<uint8_t> input_;
};

}  // namespace zorbelt::wine
