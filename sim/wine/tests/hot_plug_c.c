/* A program in C as a user writes one: linked with Zorbelt's import library and the bus client,
 * nothing of the project's tests in it. It plugs an adapter while it runs, first with the adapter
 * host the runner names in ZORBELT_HOST_EXE, then with the bus client, and expects its own
 * callback for each arrival and removal, in the slot the table then shows. Exit status 0 when
 * all of that held. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "zorbelt.h"
#include "zorbelt_bus.h"

/* Guards against a hang only. */
#define GUARD_MS 60000

/* The callbacks in order: the monitor's thread adds, the main thread takes. */
#define QUEUED 64
static struct { LONG index, status; } g_changes[QUEUED];
static LONG g_added, g_taken;
static HANDLE g_change_count;

static void ZORBELT_CALL on_change(uint8_t device_index, uint8_t status) {
  g_changes[g_added % QUEUED].index = device_index;
  g_changes[g_added % QUEUED].status = status;
  ++g_added;
  ReleaseSemaphore(g_change_count, 1, NULL);
}

/* "plug" or "unplug" through the adapter host program: its exit code, or -1. */
static long host_verb(const char* verb, const char* serial) {
  char host[MAX_PATH], command[MAX_PATH + 64];
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  DWORD code = (DWORD)-1;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!GetEnvironmentVariableA("ZORBELT_HOST_EXE", host, sizeof host)) return -1;
  snprintf(command, sizeof command, "\"%s\" %s %s", host, verb, serial);
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, GUARD_MS);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (long)code;
}

static long plug(int with_host, int in, const char* serial) {
  if (with_host) return host_verb(in ? "plug" : "unplug", serial);
  return (long)(in ? zorbelt_bus_plug(serial) : zorbelt_bus_unplug(serial));
}

/* The next callback within `ms`: its status, or -1. */
static int next_change(DWORD ms, LONG* index) {
  int status;
  if (WaitForSingleObject(g_change_count, ms) != WAIT_OBJECT_0) return -1;
  *index = g_changes[g_taken % QUEUED].index;
  status = (int)g_changes[g_taken % QUEUED].status;
  ++g_taken;
  return status;
}

/* Under Wine the library's registration for device notifications becomes live a moment after
 * the library has loaded, and earlier events are dropped: plug and unplug an adapter until its
 * arrival and then its removal are seen, as a program that plugs right at its start has to.
 * Removals of earlier rounds, whose arrivals were dropped, are passed over. 0 once heard. */
static int wait_until_heard(void) {
  int attempt;
  for (attempt = 0; attempt < 120; ++attempt) {
    LONG index = -1;
    int status = -1;
    const DWORD until = GetTickCount() + 500;
    if (zorbelt_bus_plug("ZBCWARM1") != 0) return printf("FAIL start: plug ZBCWARM1\n"), 1;
    while (status != ZORBELT_DEVICE_ARRIVED && (LONG)(until - GetTickCount()) > 0)
      status = next_change(until - GetTickCount(), &index);
    if (zorbelt_bus_unplug("ZBCWARM1") != 0) return printf("FAIL start: unplug ZBCWARM1\n"), 1;
    if (status != ZORBELT_DEVICE_ARRIVED) continue;
    if (next_change(GUARD_MS, &index) != ZORBELT_DEVICE_REMOVED)
      return printf("FAIL start: no removal of ZBCWARM1\n"), 1;
    return 0;
  }
  return printf("FAIL start: no arrival in %d plugs\n", attempt), 1;
}

/* Once the library hears: one plug brings one arrival, one unplug one removal. */
static int one_hot_plug(int with_host, const char* serial) {
  const char* how = with_host ? "adapter host" : "bus client";
  char reported[10] = {0};
  LONG index = -1, removed = -1;
  int status;
  if (plug(with_host, 1, serial) != 0) return printf("FAIL %s: plug %s\n", how, serial), 1;
  status = next_change(GUARD_MS, &index);
  if (status != ZORBELT_DEVICE_ARRIVED) return printf("FAIL %s: no arrival (%d)\n", how, status), 1;
  if (Zorbelt_GetSerialNo((DeviceIndex)index, reported) != DEV_EXIST_UNOPENED ||
      strcmp(reported, serial) != 0)
    return printf("FAIL %s: slot %ld holds '%s'\n", how, index, reported), 1;
  if (Zorbelt_OpenDeviceByNumber(serial) != index || !Zorbelt_CloseDevice((DeviceIndex)index))
    return printf("FAIL %s: open and close of slot %ld\n", how, index), 1;

  if (plug(with_host, 0, serial) != 0) return printf("FAIL %s: unplug %s\n", how, serial), 1;
  status = next_change(GUARD_MS, &removed);
  if (status != ZORBELT_DEVICE_REMOVED || removed != index)
    return printf("FAIL %s: removal %d in slot %ld\n", how, status, removed), 1;
  if (Zorbelt_GetSerialNo((DeviceIndex)index, reported) != DEV_NOT_EXIST)
    return printf("FAIL %s: slot %ld still holds an adapter\n", how, index), 1;
  printf("%s: %s arrived in slot %ld and was removed\n", how, serial, index);
  return 0;
}

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  g_change_count = CreateSemaphoreA(NULL, 0, QUEUED, NULL);
  Zorbelt_SetUSBNotify(0, on_change);
  if (wait_until_heard() != 0) return 1;
  return one_hot_plug(1, "ZBCHOST1") | one_hot_plug(0, "ZBCBUS01");
}
