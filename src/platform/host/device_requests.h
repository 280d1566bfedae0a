// Host stand-in, internal: open devices and the requests issued on them. A request that does not
// end inside its call is kept here until it completes (on the stand-in's timer thread, at cancel,
// at an unplug or when its handle is closed).
#pragma once

#include <cstdint>
#include <memory>

#include "file_io.h"
#include "handle_table.h"
#include "zorbelt/sim/bus_device.h"
#include "zorbelt/sim/adapter.h"

namespace zorbelt::host {

struct Device : KernelObject {
  sim::BusOpen open;
  bool overlapped = false;
  // Closing the handle cancels what is pending on it and releases the open.
  ~Device() override;
};

// How a pending request is to end, and where its results go.
struct PendingRequest {
  const Device* device;  // identity only; null once the handle is closed
  sim::BusOpen open;
  sim::Fate fate;
  OVERLAPPED* overlapped;
  std::shared_ptr<Waitable> event;  // the record's event, if it has one
  const std::uint8_t* data;         // write: the caller's bytes
  std::uint8_t* buffer;             // read, control: where the data goes
  std::uint32_t length;
  std::uint32_t code;
  DWORD thread;          // who issued it: CancelIo cancels only its own
  std::uint64_t due_ns;  // when it completes; UINT64_MAX: not before a cancel
  bool cancelled = false;
};

// NTSTATUS in OVERLAPPED::Internal, as Windows keeps it, and back.
ULONG_PTR status_from_error(std::uint32_t error);
std::uint32_t error_from_status(ULONG_PTR status);

// Fills the record and sets its event: the request has ended.
void publish(OVERLAPPED& overlapped, const std::shared_ptr<Waitable>& event, std::uint32_t error,
             std::uint32_t count);
// Takes over a pending request (its fate already begun in the model).
void add_pending(std::unique_ptr<PendingRequest> request);
void cancel_pending(const Device& device, DWORD thread, bool all_threads);
// Waits until the record's request has ended.
void wait_ended(OVERLAPPED& overlapped);

}  // namespace zorbelt::host
