/* zorbelt.h - the public interface of Zorbelt.dll, the host library of the Zorbelt USB adapter
 * (an SPI master with GPIO lines, a trigger unit with a capture FIFO, and a data buffer).
 *
 * Conventions shared by every export:
 * - An export returns an 8-bit truth value, 1 for success and 0 for failure, unless its comment
 *   says otherwise. Every export also sets the calling thread's last-error code before it
 *   returns: 0 (ERROR_SUCCESS) when it succeeded, else the code of the cause (the table below).
 *   On Windows GetLastError() reads it; the host build has Zorbelt_GetLastError for it. The
 *   trace log "Zorbelt.log", written in the current directory of the process at load time, tells
 *   the story in more detail.
 *   Each process writes a log of its own: one that finds "Zorbelt.log" there written by another
 *   running process writes "Zorbelt-<process ID>.log" beside it and leaves the other's alone. A
 *   "Zorbelt.log" that is not a plain file (a symbolic link, a reparse point, a FIFO, a device)
 *   is neither followed nor written: the process then runs without a log. Each call's lines are
 *   in the file when it returns (or when it starts to wait on the adapter), so a process that
 *   crashes or is killed leaves them.
 * - Output arguments are written only when the call succeeds, unless the comment says otherwise.
 * - A pointer argument that the call would read or fill given as NULL fails the call (with the
 *   call's failure value and a line in the log saying which) before any request; a pointer that
 *   a length of 0 leaves untouched may be NULL.
 * - A per-device export takes the DeviceIndex (0 to 9) that an open call returned. Given an index
 *   outside 0 to 9 it makes no request and returns its failure value.
 * - Calls block the calling thread until their transfers end or time out. The library does not
 *   serialise calls on one adapter: use each adapter from one thread at a time.
 * - Time-outs are in milliseconds; 0xFFFFFFFF waits without limit.
 * - The library finds the adapters plugged in before it was loaded on a thread of its own. The
 *   open calls, Zorbelt_CloseDeviceByNumber, Zorbelt_GetSerialNo and Zorbelt_SetUSBNotify wait
 *   for that search (a few seconds at most, once), so a program's first call sees them; called
 *   from the hot-plug callback they do not wait.
 * - After a call on the adapter's pipe fails in a way that may leave the adapter holding a reply
 *   or waiting for data (a request write that timed out or failed once the driver had it, a
 *   reply that failed, timed out or came with another class, a data phase that failed or timed
 *   out, a write that moved less or a read that brought less than asked), the slot is out of
 *   step in this process: every call that would use the pipe then fails at once, sending nothing
 *   and writing no output, until Zorbelt_ResetDevice succeeds on it or it is closed and opened
 *   again (the open then sends the driver's reset itself; should that fail, the slot stays out of
 *   step). The FIFO calls, the driver and library versions, the reset and the table calls keep
 *   working. A request write refused at once sent nothing and leaves the slot in step. After a
 *   failed call, reset and repeat it.
 */
#ifndef ZORBELT_H
#define ZORBELT_H

#include <stdint.h>

/* The release of this header and of the library it came with, for programs that check at compile
 * time. Zorbelt_GetVersion type 0 gives the library's fixed build text instead, which callers
 * compare and which does not change with the release. */
#define ZORBELT_VERSION_MAJOR 0
#define ZORBELT_VERSION_MINOR 2
#define ZORBELT_VERSION_PATCH 0
#define ZORBELT_VERSION_STRING "0.2.0"

#if defined(_WIN32)
#define ZORBELT_CALL __cdecl
#define ZORBELT_API /* the DLL's .def file names its exports */
#else
#define ZORBELT_CALL
#if defined(__GNUC__)
#define ZORBELT_API __attribute__((visibility("default")))
#else
#define ZORBELT_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- Last-error codes ------------------------------------------------------------------------
 * What the calling thread's last-error code holds after an export failed:
 *   a code of the system   a system call failed and this is its own code: 1167
 *                          (ERROR_DEVICE_NOT_CONNECTED) the adapter was unplugged; 6
 *                          (ERROR_INVALID_HANDLE) this process has not opened the adapter; the
 *                          driver's code for a request it refused (31, ERROR_GEN_FAILURE, ...);
 *                          what CreateFileA says for an open that failed
 *   1460 ERROR_TIMEOUT     a request, reply or data phase did not end within its time-out
 *   87 ERROR_INVALID_PARAMETER  an argument the call always refuses: a NULL pointer, a read of
 *                          0 bytes, a version type above 3
 *   20 ERROR_BAD_UNIT      no adapter there: an index outside 0 to 9, a slot without an
 *                          adapter, a text that no slot's path contains, no adapter present
 *   170 ERROR_BUSY         the open calls: the adapter is open already, in this or another
 *                          program
 *   ZORBELT_ERROR_OUT_OF_STEP  the slot is out of step (see above): nothing was sent; reset it
 *   ZORBELT_ERROR_BAD_REPLY    the adapter's reply came with another class byte, or with no
 *                          bytes; the driver gave no version bytes
 *   ZORBELT_ERROR_SHORT_DATA   a transfer moved fewer bytes than it was given or asked for
 * Our own codes have bit 29 set, as Windows keeps it for applications. */
#define ZORBELT_ERROR_OUT_OF_STEP 0x20000001u
#define ZORBELT_ERROR_BAD_REPLY 0x20000002u
#define ZORBELT_ERROR_SHORT_DATA 0x20000003u

/* The number of a slot in the device table shared by every process, 0 to 9. */
typedef uint8_t DeviceIndex;

/* Stands for no slot: what an open call returns when it opened nothing. */
#define INVALID_DEVICE_INDEX ((DeviceIndex)255)

/* Slot states, as Zorbelt_GetSerialNo returns them. */
#define DEV_NOT_EXIST 0      /* no adapter in the slot (never used, or unplugged) */
#define DEV_EXIST_UNOPENED 1 /* an adapter is present and not open */
#define DEV_EXIST_OPENED 2   /* an adapter is present and some process has it open */

/* Status values passed to the notification callback. */
#define ZORBELT_DEVICE_ARRIVED 0x80
#define ZORBELT_DEVICE_REMOVED 0x00

/* SPI settings: 12 bytes whose layout the adapter's firmware defines. The library passes them
 * through unchanged, byte for byte, in both directions. */
typedef struct SPIConfig {
  uint8_t bytes[12];
} SPIConfig;

/* Trigger settings: 56 bytes whose layout the adapter's firmware defines, passed through
 * unchanged. A record read with Zorbelt_TrigGetConfig can be given back to
 * Zorbelt_TrigSetConfig as it is. */
typedef struct TrigConfig {
  uint8_t bytes[56];
} TrigConfig;

#ifdef __cplusplus
static_assert(sizeof(SPIConfig) == 12, "SPIConfig is 12 bytes");
static_assert(sizeof(TrigConfig) == 56, "TrigConfig is 56 bytes");
#else
_Static_assert(sizeof(SPIConfig) == 12, "SPIConfig is 12 bytes");
_Static_assert(sizeof(TrigConfig) == 56, "TrigConfig is 56 bytes");
#endif

/* Called on the library's monitor thread, not on one of the application's, when an adapter
 * arrives (status 0x80) or is removed (status 0x00), with the slot it concerns. While it runs,
 * the process handles no other device event. */
typedef void(ZORBELT_CALL* USBNotifyCallback)(uint8_t device_index, uint8_t status);

/* --- Opening, closing, reset and serial number --------------------------------------------- */

/* Opens the first adapter that is present and not open. Returns its DeviceIndex, or
 * INVALID_DEVICE_INDEX when there is none or every open failed. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_OpenDevice(void);

/* Opens the first adapter whose device path contains `text` anywhere (normally the serial number
 * that Zorbelt_GetSerialNo reports; paths are upper case, so is the text). A part of a serial, or
 * of the path around it, matches too: to open exactly one serial, check it with
 * Zorbelt_GetSerialNo and pass "PID_8001#" followed by it, as the C++ wrapper does. Returns its
 * DeviceIndex, or INVALID_DEVICE_INDEX when no slot matches, the adapter is not present and
 * closed, or the open fails. A NULL `text` returns INVALID_DEVICE_INDEX. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_OpenDeviceByNumber(const char* text);

/* Closes the adapter in slot `device_index`; also releases the handle of an adapter that was
 * unplugged while open. Always returns 1; the last-error code is ERROR_BAD_UNIT for an index
 * outside the table, which closes nothing. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_CloseDevice(DeviceIndex device_index);

/* Closes the open adapter whose device path contains `text`. Always returns 1; the last-error
 * code says when nothing could be closed: ERROR_INVALID_PARAMETER for a NULL `text`,
 * ERROR_BAD_UNIT when no slot's path contains it. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_CloseDeviceByNumber(const char* text);

/* Asks the adapter's driver to reset the adapter: it empties the pipe both ways (replies waiting
 * or still to come are dropped, a data phase in progress ends), and a slot out of step is in
 * step again. Returns 1 if the driver did, 0 otherwise. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_ResetDevice(DeviceIndex device_index);

/* Fills the 10 bytes at `serial` with the slot's serial number (up to 8 characters followed by
 * zero bytes), or with ten '-' when the stored path holds none. Returns the slot's state
 * (DEV_NOT_EXIST, DEV_EXIST_UNOPENED or DEV_EXIST_OPENED); for DEV_NOT_EXIST the field is all
 * zero. For an index of 10 or more it returns 0 and leaves the field alone; a NULL `serial`
 * returns 0. The last-error code is 0 for the states 1 and 2, else ERROR_BAD_UNIT (no adapter
 * there) or ERROR_INVALID_PARAMETER (NULL `serial`). */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_GetSerialNo(DeviceIndex device_index, char serial[10]);

/* --- Notification and trace switch ---------------------------------------------------------- */

/* Sets this process's trace switch (0 off, anything else on) and its notification callback
 * (NULL removes it). Always returns 0. The last-error code is 0, unless a callback is set that
 * will never be called because no device event reaches this process: then it is the code of
 * the step that failed when the library started its monitor (1062 ERROR_SERVICE_NOT_ACTIVE in a
 * child forked from the process that loaded the library, or on the host when the simulated bus
 * cannot be had), and the log says so. The callback is stored all the same. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_SetUSBNotify(uint8_t trace, USBNotifyCallback callback);

/* --- SPI ------------------------------------------------------------------------------------- */

/* Sends new SPI settings. Returns 1 once the request is written (the adapter does not answer). */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_SPISetConfig(DeviceIndex device_index,
                                                      const SPIConfig* config);

/* Reads the SPI settings in force into `config`. Returns 1 on success; on failure `config` is
 * left as it was. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_SPIGetConfig(DeviceIndex device_index, SPIConfig* config);

/* Full-duplex exchange: writes `length` bytes from `out`, then reads as many into `in`, chip
 * selected around both. Returns 1 when all `length` bytes were written and all `length` came
 * back; a length of 0 always fails. A read phase that brings fewer fails: the bytes that arrived
 * are at the start of `in`, zeros after them (as after any failed read phase), and the slot is
 * out of step. When the request or the write phase fails, `in` is untouched. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_SPITransfer(DeviceIndex device_index, const uint8_t* out,
                                                     uint8_t* in, uint16_t length,
                                                     uint32_t timeout_ms);

/* Sends up to 56 command bytes (more are cut to 56), then reads `length` bytes into `data`.
 * Returns 1 when all `length` bytes arrived. A data phase that brings fewer fails and leaves the
 * slot out of step; after any failed data phase the bytes that arrived are at the start of
 * `data`, zeros after them. When the request is not written, `data` is untouched. A length of 0
 * always fails. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_SPIRead(DeviceIndex device_index, const uint8_t* command,
                                                 uint8_t command_length, uint8_t* data,
                                                 uint32_t length, uint32_t timeout_ms);

/* Sends up to 56 command bytes (more are cut to 56), then writes `length` bytes from `data`
 * (none for a length of 0). Returns 1 when the request and every byte of `data` were written; a
 * write that moves fewer bytes fails. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_SPIWrite(DeviceIndex device_index, const uint8_t* command,
                                                  uint8_t command_length, const uint8_t* data,
                                                  uint32_t length, uint32_t timeout_ms);

/* --- GPIO ------------------------------------------------------------------------------------ */

/* Sends the 32-bit GPIO configuration word. Returns 1 once the request is written. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_GPIOSetConfig(DeviceIndex device_index, uint32_t config);

/* Reads the GPIO configuration word into `config`; on failure `config` is left as it was. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_GPIOGetConfig(DeviceIndex device_index, uint32_t* config);

/* Sets the two output bytes. Returns 1 once the request is written. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_GPIOWrite(DeviceIndex device_index, uint8_t first,
                                                   uint8_t second);

/* Reads the input byte into `value`; on failure `value` is left as it was. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_GPIORead(DeviceIndex device_index, uint8_t* value);

/* --- Trigger and capture FIFO ---------------------------------------------------------------- */

/* Sends the trigger settings. Returns 1 once the request is written. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_TrigSetConfig(DeviceIndex device_index,
                                                       const TrigConfig* config);

/* Reads the trigger settings into `config`; on failure `config` is left as it was. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_TrigGetConfig(DeviceIndex device_index,
                                                       TrigConfig* config);

/* Switches the trigger on (`enable` not 0) or off. Returns 1 once the request is written. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_EnableTrig(DeviceIndex device_index, uint8_t enable);

/* Asks the driver to empty its capture FIFO. Returns 1 if it did. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_InitFIFO(DeviceIndex device_index);

/* Stores the number of bytes waiting in the capture FIFO in `left`; on failure `left` is left as
 * it was. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_GetFIFOLeft(DeviceIndex device_index, uint32_t* left);

/* Reads at most `size` bytes of captures into `buffer` and stores how many arrived in
 * `delivered`. Only on an adapter that is open. Returns 1 on success; `delivered` is filled by
 * the driver's request, so it may change even when the call fails. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_ReadFIFO(DeviceIndex device_index, uint8_t* buffer,
                                                  uint32_t size, uint32_t* delivered);

/* --- On-board data buffer -------------------------------------------------------------------- */

/* Reads `length` bytes from the adapter's buffer at `address` into `data`. Returns 1 when all
 * `length` bytes arrived. A data phase that brings fewer fails and leaves the slot out of step;
 * after any failed data phase the bytes that arrived are at the start of `data`, zeros after
 * them. When the request is not written, `data` is untouched. A length of 0 always fails. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_BuffRead(DeviceIndex device_index, uint16_t address,
                                                  uint8_t* data, uint16_t length,
                                                  uint32_t timeout_ms);

/* Writes `length` bytes from `data` to the adapter's buffer at `address` (nothing but the
 * request for a length of 0). Returns 1 when the request and every byte of `data` were written;
 * a write that moves fewer bytes fails. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_BuffWrite(DeviceIndex device_index, uint16_t address,
                                                   const uint8_t* data, uint16_t length,
                                                   uint32_t timeout_ms);

/* --- Version and firmware update ------------------------------------------------------------- */

/* Fills `buffer` (at least 50 bytes) with a version text or record chosen by `type`:
 * 0 the library's build text, 37 bytes with its zero byte, any index; 1 the driver's 50 bytes
 * (bytes past those the driver gave read as zero; a driver that gives none fails the call);
 * 2 and 3 the firmware's 50-byte records. The 50-byte records need not end in a zero byte.
 * Returns 1 on success; on failure `buffer` is not written. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_GetVersion(DeviceIndex device_index, uint8_t type,
                                                    char* buffer);

/* Switches the adapter's firmware into its firmware-update (DFU) mode. Returns 1 once the
 * request is written; the adapter then leaves the bus. */
ZORBELT_API uint8_t ZORBELT_CALL Zorbelt_DFUMode(DeviceIndex device_index);

#if !defined(_WIN32)
/* The host build only (on Windows, GetLastError() reads it): the calling thread's last-error
 * code, as the export this thread called last left it. */
ZORBELT_API uint32_t ZORBELT_CALL Zorbelt_GetLastError(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZORBELT_H */
