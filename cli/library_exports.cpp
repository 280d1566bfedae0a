// The library's exports as the tool calls them: each one forwards to the function of the loaded
// library, so the tool links against no import library and loads the library when it chooses.
#include "library_loading.h"
#include "zorbelt.h"

// Each row: the export, its parameters, the names they are passed on with.
#define ZORBELT_CLI_EXPORTS(X)                                                                     \
  X(Zorbelt_OpenDevice, (void), ())                                                                \
  X(Zorbelt_OpenDeviceByNumber, (const char* text), (text))                                        \
  X(Zorbelt_CloseDevice, (DeviceIndex i), (i))                                                     \
  X(Zorbelt_CloseDeviceByNumber, (const char* text), (text))                                       \
  X(Zorbelt_ResetDevice, (DeviceIndex i), (i))                                                     \
  X(Zorbelt_GetSerialNo, (DeviceIndex i, char serial[10]), (i, serial))                            \
  X(Zorbelt_SetUSBNotify, (uint8_t trace, USBNotifyCallback callback), (trace, callback))          \
  X(Zorbelt_SPISetConfig, (DeviceIndex i, const SPIConfig* c), (i, c))                             \
  X(Zorbelt_SPIGetConfig, (DeviceIndex i, SPIConfig * c), (i, c))                                  \
  X(Zorbelt_SPITransfer, (DeviceIndex i, const uint8_t* out, uint8_t* in, uint16_t n, uint32_t t), \
    (i, out, in, n, t))                                                                            \
  X(Zorbelt_SPIRead,                                                                               \
    (DeviceIndex i, const uint8_t* c, uint8_t cn, uint8_t* d, uint32_t n, uint32_t t),             \
    (i, c, cn, d, n, t))                                                                           \
  X(Zorbelt_SPIWrite,                                                                              \
    (DeviceIndex i, const uint8_t* c, uint8_t cn, const uint8_t* d, uint32_t n, uint32_t t),       \
    (i, c, cn, d, n, t))                                                                           \
  X(Zorbelt_GPIOSetConfig, (DeviceIndex i, uint32_t c), (i, c))                                    \
  X(Zorbelt_GPIOGetConfig, (DeviceIndex i, uint32_t * c), (i, c))                                  \
  X(Zorbelt_GPIOWrite, (DeviceIndex i, uint8_t a, uint8_t b), (i, a, b))                           \
  X(Zorbelt_GPIORead, (DeviceIndex i, uint8_t * v), (i, v))                                        \
  X(Zorbelt_TrigSetConfig, (DeviceIndex i, const TrigConfig* c), (i, c))                           \
  X(Zorbelt_TrigGetConfig, (DeviceIndex i, TrigConfig * c), (i, c))                                \
  X(Zorbelt_EnableTrig, (DeviceIndex i, uint8_t on), (i, on))                                      \
  X(Zorbelt_InitFIFO, (DeviceIndex i), (i))                                                        \
  X(Zorbelt_GetFIFOLeft, (DeviceIndex i, uint32_t * left), (i, left))                              \
  X(Zorbelt_ReadFIFO, (DeviceIndex i, uint8_t * b, uint32_t n, uint32_t * got), (i, b, n, got))    \
  X(Zorbelt_BuffRead, (DeviceIndex i, uint16_t a, uint8_t * d, uint16_t n, uint32_t t),            \
    (i, a, d, n, t))                                                                               \
  X(Zorbelt_BuffWrite, (DeviceIndex i, uint16_t a, const uint8_t* d, uint16_t n, uint32_t t),      \
    (i, a, d, n, t))                                                                               \
  X(Zorbelt_GetVersion, (DeviceIndex i, uint8_t type, char* buffer), (i, type, buffer))            \
  X(Zorbelt_DFUMode, (DeviceIndex i), (i))

// The first call looks the function up (a thread-safe static: the monitor thread calls too).
#define ZORBELT_CLI_FORWARD(name, parameters, arguments)                                          \
  extern "C" uint8_t ZORBELT_CALL name parameters {                                               \
    static const auto function =                                                                  \
        reinterpret_cast<uint8_t(ZORBELT_CALL*) parameters>(zorbelt::cli::library_symbol(#name)); \
    return function arguments;                                                                    \
  }

// Defines the functions the tool calls in place of the library's own, one for each row of the
// table. On its first call a function asks library_symbol for the address and keeps it in its own
// static, so later calls go straight through: Zorbelt_ResetDevice(3) looks up
// "Zorbelt_ResetDevice" once, then passes 3 on and returns the library's byte unchanged. That
// lookup loads the library if nothing has yet, with the default log place, so a command that wants
// another log directory must call load_library before any of these. An export the library lacks
// ends the program at its first use, not at start.
ZORBELT_CLI_EXPORTS(ZORBELT_CLI_FORWARD)

#if !defined(_WIN32)
// The host build's way to the code the exports leave; on Windows the wrapper calls GetLastError.
extern "C" uint32_t ZORBELT_CALL Zorbelt_GetLastError(void) {
  // Stands outside the table because the table's macro fixes the return type at uint8_t, and this
  // code is 32 bits wide. The lookup goes through the handle of the loaded library; a search of
  // the whole program by this name could find this very function, which would then call itself
  // without end. If loading throws, the static stays unset and the next call tries again.
  static const auto function = reinterpret_cast<uint32_t(ZORBELT_CALL*)(void)>(
      zorbelt::cli::library_symbol("Zorbelt_GetLastError"));
  // The code belongs to the calling thread and to the library's last call on it, so ask on the
  // thread whose call failed, before that thread calls the library again. The cast above is
  // unchecked, here as in the table: the signature must match the library's exactly.
  return function();
}
#endif
