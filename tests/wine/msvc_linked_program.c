/* A program built as MSVC users build theirs: compiled for the MSVC target, no C runtime, linked
 * by lld-link against Zorbelt.lib. It runs against the real DLL in a prefix without adapters and
 * checks what a few exports answer there; each failed check is a line on stdout, and the exit
 * status counts them. */
#include "zorbelt.h"

typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* data, DWORD size,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);
#define STD_OUTPUT_HANDLE ((DWORD)-11)

static unsigned failures;

static void say(const char* text) {
  DWORD n = 0, written = 0;
  while (text[n] != '\0') ++n;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, 0);
}

static void check(int ok, const char* what) {
  if (ok) return;
  ++failures;
  say("FAILED: ");
  say(what);
  say("\n");
}

static int starts_with(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix)
    if (*text != *prefix) return 0;
  return 1;
}

static unsigned arrivals;
static void ZORBELT_CALL on_event(uint8_t device_index, uint8_t status) {
  (void)device_index;
  (void)status;
  ++arrivals;
}

void __cdecl mainCRTStartup(void) {
  char text[51];
  char serial[10];
  uint8_t value = 0x5A;
  uint32_t word = 0xA5A5A5A5u;
  int i;
  for (i = 0; i < 51; ++i) text[i] = '\x7f';
  check(Zorbelt_GetVersion(INVALID_DEVICE_INDEX, 0, text) == 1, "GetVersion returns 1");
  check(starts_with(text, "Zorbelt_DLL_V02;") && text[36] == '\0', "GetVersion's build text");

  for (i = 0; i < 10; ++i) serial[i] = 'x';
  check(Zorbelt_GetSerialNo(0, serial) == DEV_NOT_EXIST, "GetSerialNo of an empty slot");
  for (i = 0; i < 10; ++i)
    check(serial[i] == '\0', "GetSerialNo zeroes the field of an empty slot");
  check(Zorbelt_GetSerialNo(10, serial) == 0, "GetSerialNo beyond the table");

  check(Zorbelt_SetUSBNotify(1, on_event) == 0, "SetUSBNotify returns 0");
  check(Zorbelt_OpenDevice() == INVALID_DEVICE_INDEX, "OpenDevice with no adapter");
  check(Zorbelt_OpenDeviceByNumber("ZB000001") == INVALID_DEVICE_INDEX,
        "OpenDeviceByNumber with no adapter");
  check(Zorbelt_CloseDevice(0) == 1, "CloseDevice returns 1");
  check(Zorbelt_GPIORead(10, &value) == 0 && value == 0x5A, "GPIORead beyond the table");
  check(Zorbelt_GetFIFOLeft(0, &word) == 0 && word == 0xA5A5A5A5u, "GetFIFOLeft of a closed slot");
  check(Zorbelt_SetUSBNotify(1, 0) == 0, "SetUSBNotify without a callback");
  check(arrivals == 0, "no device events");

  if (failures == 0) say("all checks passed\n");
  ExitProcess(failures);
}
