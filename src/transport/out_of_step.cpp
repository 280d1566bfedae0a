// The out-of-step marks of this process's slots. Read without a lock by whichever thread calls.
#include "out_of_step.h"

#include <atomic>

#include "../frame/device_index.h"
#include "../frame/trace_log.h"

namespace zorbelt {
namespace {

// The code of the failure that marked each slot; ERROR_SUCCESS while it is in step.
std::atomic<DWORD> g_out_of_step[kSlotCount]{};

}  // namespace

void MarkOutOfStep(DeviceIndex index, DWORD cause) {
  if (!IsValidIndex(index)) return;
  if (cause == ERROR_SUCCESS) cause = ERROR_GEN_FAILURE;
  if (g_out_of_step[index].exchange(cause, std::memory_order_relaxed) == ERROR_SUCCESS)
    LogTrace(
        "out of step with the adapter from here: nothing more is sent until "
        "Zorbelt_ResetDevice or a reopen\n");
}

bool RefuseOutOfStep(DeviceIndex index, bool slot_empty) {
  if (!IsOutOfStep(index)) return false;
  LogTrace("out of step with the adapter: Zorbelt_ResetDevice or a reopen brings it back\n");
  // An adapter unplugged mid-exchange is gone, not merely out of step.
  const bool gone =
      g_out_of_step[index].load(std::memory_order_relaxed) == ERROR_DEVICE_NOT_CONNECTED ||
      slot_empty;
  SetLastError(gone ? ERROR_DEVICE_NOT_CONNECTED : ZORBELT_ERROR_OUT_OF_STEP);
  return true;
}

bool IsOutOfStep(DeviceIndex index) {
  return IsValidIndex(index) &&
         g_out_of_step[index].load(std::memory_order_relaxed) != ERROR_SUCCESS;
}

void BackInStep(DeviceIndex index) {
  if (!IsValidIndex(index)) return;
  if (g_out_of_step[index].exchange(ERROR_SUCCESS, std::memory_order_relaxed) != ERROR_SUCCESS)
    LogTrace("back in step with the adapter\n");
}

}  // namespace zorbelt
