// The out-of-step marks of this process's slots. Read without a lock by whichever thread calls.
#include "out_of_step.h"

#include <atomic>

#include "../frame/trace_log.h"
#include "../frame/device_index.h"

namespace zorbelt {
namespace {

std::atomic<bool> g_out_of_step[kSlotCount]{};

}  // namespace

void MarkOutOfStep(DeviceIndex index) {
  if (!IsValidIndex(index)) return;
  if (!g_out_of_step[index].exchange(true, std::memory_order_relaxed))
    LogTrace(
        "out of step with the adapter from here: nothing more is sent until "
        "Zorbelt_ResetDevice or a reopen\n");
}

bool RefuseOutOfStep(DeviceIndex index) {
  if (!IsOutOfStep(index)) return false;
  LogTrace("out of step with the adapter: Zorbelt_ResetDevice or a reopen brings it back\n");
  return true;
}

bool IsOutOfStep(DeviceIndex index) {
  return IsValidIndex(index) && g_out_of_step[index].load(std::memory_order_relaxed);
}

void BackInStep(DeviceIndex index) {
  if (!IsValidIndex(index)) return;
  if (g_out_of_step[index].exchange(false, std::memory_order_relaxed))
    LogTrace("back in step with the adapter\n");
}

}  // namespace zorbelt
