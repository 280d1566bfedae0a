// UIS_Tx and UIS_Rx: each call makes its own event and overlapped record, issues one request on
// the caller's buffer as it is (no copy, no split) and traces how the request ended.
#include "bulk_pipe.h"

#include <cstring>

#include "../frame/last_error.h"
#include "../frame/trace_lines.h"
#include "zorbelt.h"

namespace zorbelt {

namespace {

// Both directions share the ending of a pending request; only their trace texts differ.
struct PipeTexts {
  const char* timed_out;  // after CancelIo
  const char* finished;   // "%s <count>=%d\n"
  const char* failed;     // "... err=%d\n", as for a request the system refused at once
};

// Waits for a pending request; gives ERROR_SUCCESS when it moved at least one byte, else why not.
// After a time-out (or a failed wait, as with no event) the request is cancelled and then waited
// for without limit: CancelIo may return while the system still writes into `overlapped` and the
// caller's buffer, and both must outlive the request.
DWORD FinishPending(HANDLE device, OVERLAPPED& overlapped, DWORD timeout_ms, DWORD& transferred,
                    const PipeTexts& texts) {
  LogTrace("dwTimeOut=%d\n", timeout_ms);
  FlushTrace();  // a request that hangs has said so in the log
  if (const DWORD waited = WaitForSingleObject(overlapped.hEvent, timeout_ms);
      waited != WAIT_OBJECT_0) {
    const DWORD why = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : SystemCause();
    CancelIo(device);
    LogTrace(texts.timed_out);
    GetOverlappedResult(device, &overlapped, &transferred, TRUE);
    return why;
  }
  const BOOL done = GetOverlappedResult(device, &overlapped, &transferred, TRUE);
  const DWORD error = done ? ERROR_SUCCESS : SystemCause();
  LogTrace(texts.finished, "WAIT_OBJECT_0", transferred);
  // A request that the driver took and then failed (an unplug in the middle, say) leaves its
  // reason in the log, as one refused at once does.
  if (!done) LogTrace(texts.failed, error);
  if (done && transferred == 0) return ZORBELT_ERROR_SHORT_DATA;
  return error;
}

void CloseEvent(OVERLAPPED& overlapped) {
  if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
}

}  // namespace

std::uint8_t UIS_Tx(HANDLE device, const void* data, DWORD length, DWORD timeout_ms,
                    WriteEnd* end) {
  TraceEntry("UIS_Tx");
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD transferred = 0;
  WriteEnd how = WriteEnd::Unsettled;
  DWORD why = ERROR_SUCCESS;
  if (WriteFile(device, data, length, &transferred, &overlapped)) {
    how = WriteEnd::Written;
  } else if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) {
    LogTrace("WriteFile fail err=%d\n", error);
    how = WriteEnd::Refused;
    why = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
  } else {
    why = FinishPending(device, overlapped, timeout_ms, transferred,
                        {"WriteFile TimeOut\n", "%s wTxSize=%d\n", "WriteFile fail err=%d\n"});
    if (why == ERROR_SUCCESS) how = WriteEnd::Written;
  }
  // The driver may report success for part of the block; the adapter then waits for the rest.
  if (how == WriteEnd::Written && transferred < length) {
    LogTrace("WriteFile short: wTxSize=%d of %d\n", transferred, length);
    how = WriteEnd::Unsettled;
    why = ZORBELT_ERROR_SHORT_DATA;
  }
  CloseEvent(overlapped);
  TraceExit("UIS_Tx");
  if (end != nullptr) *end = how;
  if (how != WriteEnd::Written) SetLastError(why);
  return how == WriteEnd::Written ? 1 : 0;
}

std::uint8_t UIS_Rx(HANDLE device, void* buffer, DWORD length, DWORD timeout_ms, DWORD* received) {
  TraceEntry("UIS_Rx");
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (length != 0) std::memset(buffer, 0, length);
  DWORD transferred = 0;
  DWORD why = ERROR_SUCCESS;
  if (ReadFile(device, buffer, length, &transferred, &overlapped)) {
    if (transferred == 0) {
      LogTrace("dwRealSize equal to 0");  // no line end: the exit line follows on this line
      why = ZORBELT_ERROR_SHORT_DATA;
    }
  } else if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) {
    LogTrace("ReadFile fail err = %d\n", error);
    why = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
  } else {
    why = FinishPending(device, overlapped, timeout_ms, transferred,
                        {"ReadFile TimeOut\n", "%s dwRealSize=%d\n", "ReadFile fail err = %d\n"});
  }
  CloseEvent(overlapped);
  TraceExit("UIS_Rx");
  if (received != nullptr) *received = transferred < length ? transferred : length;
  // A read of none cannot succeed, whatever the driver reports for it.
  if (length == 0) why = ERROR_INVALID_PARAMETER;
  if (why != ERROR_SUCCESS) SetLastError(why);
  return why == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace zorbelt
