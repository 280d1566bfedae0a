// AdapterState: everything one simulated adapter (firmware, SPI flash, driver FIFO, test
// instruments) holds, as one flat record that can live in shared memory mapped at any address.
//
// Rules that keep it shareable: fixed size, standard layout, trivially copyable, no pointers, the
// same layout on every target. Zero-filled memory passed to adapter_init() is a fresh adapter with
// an erased flash: the flash is stored inverted, so untouched pages stay zero and a sparse mapping
// stays sparse. The model takes no lock; whoever calls it holds one around each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zorbelt/sim/faults.h"
#include "zorbelt/sim/request_log.h"
#include "zorbelt/sim/usb_timing.h"

namespace zorbelt::sim {

inline constexpr uint32_t kFlashSize = 16u << 20;  // 16 MiB, 25-series NOR
inline constexpr uint32_t kFlashPageSize = 256;
inline constexpr uint32_t kFlashSectorSize = 4096;
inline constexpr uint32_t kBufferSize = 64u << 10;  // on-board buffer, byte addressed
inline constexpr uint32_t kFifoSize = 64u << 10;    // driver's capture FIFO
inline constexpr uint32_t kReplyQueueSize = 4;      // replies the IN endpoint holds unread
inline constexpr uint32_t kSerialSize = 16;         // serial text incl. its zero

// What hangs on the SPI bus.
enum class Peripheral : uint8_t {
  NorFlash = 0,  // the default
  Loopback = 1,  // MISO echoes MOSI
  None = 2,      // nothing: MISO floats high, reads give 0xFF
};

// What the next write on the pipe is taken for.
enum class OutPhase : uint8_t { Packet = 0, SpiWriteData, SpiTransferOut, BufferWriteData };
// What a read delivers once the queued replies are taken.
enum class InPhase : uint8_t { None = 0, SpiReadData, SpiTransferIn, BufferReadData };

struct SystemState {
  uint32_t magic;  // kStateMagic once initialised
  uint32_t layout;
  uint32_t dfu_entries;  // times the adapter left the bus for firmware update
  uint8_t in_dfu;        // left the bus; a firmware-update device stands in its place
  uint8_t reserved[3];
  char serial[kSerialSize];
};

struct PipeState {
  uint32_t out_remaining;  // bytes still due in the current write data phase
  uint32_t in_remaining;   // bytes still due in the current read data phase
  uint32_t transfer_len;   // length of the last SPI exchange
  uint32_t transfer_pos;   // bytes of it shifted out (out phase) or delivered (in phase)
  uint16_t buffer_addr;    // next buffer address of a buffer data phase
  OutPhase out;
  InPhase in;
  uint8_t reply_head;
  uint8_t reply_count;
  uint8_t reserved[2];
  uint32_t resets;  // driver resets so far: a pipe request issued before the last one is void
  uint8_t reserved_end[4];
  uint8_t replies[kReplyQueueSize][64];
  uint8_t transfer_in[65536];  // MISO bytes of the last SPI exchange, waiting to be read
};

struct SpiState {
  uint8_t config[12];  // settings record, kept as sent
  uint8_t selected;    // chip select asserted
  Peripheral peripheral;
  uint8_t reserved[2];
};

// Durations of the flash's busy (WIP) time, in microseconds.
struct FlashTiming {
  uint32_t page_program_us;
  uint32_t sector_erase_us;  // 4 KiB, 0x20
  uint32_t block_erase_us;   // 64 KiB, 0xD8
  uint32_t chip_erase_us;    // 0xC7 / 0x60
};
inline constexpr FlashTiming kDefaultFlashTiming{700, 45'000, 150'000, 1'000'000};

struct FlashState {
  uint64_t busy_until_ns;  // WIP reads 1 until then
  FlashTiming timing;
  uint32_t addr;     // address of the current read or program
  uint32_t shifted;  // bytes shifted in since chip select
  uint8_t opcode;    // first byte of the current transaction
  uint8_t wel;       // write enable latch
  uint8_t busy;      // a program or erase is running (until busy_until_ns)
  uint8_t loaded;    // the page latch holds program data
  uint8_t sfdp_off;  // a chip without SFDP: 0x5A is ignored like any unknown command
  uint8_t reserved[3];
  uint8_t page_latch[kFlashPageSize];  // program data, committed at chip deselect
};

struct GpioState {
  uint32_t config;      // low byte: direction of the 8 input lines, bit set = output
  uint8_t out[2];       // output bytes as last written
  uint8_t pattern;      // what a test drives on the lines that are inputs
  uint8_t last_inputs;  // input byte when last looked at, for edge detection
};

struct TriggerState {
  uint8_t config[56];  // settings record, kept as sent
  uint32_t next_seq;   // sequence number of the next capture
  uint8_t on;
  uint8_t reserved[3];
};

struct FifoState {
  uint32_t head;     // index of the oldest byte
  uint32_t count;    // bytes waiting
  uint32_t dropped;  // captures lost because the FIFO was full, since the last init
  uint32_t reserved;
  uint8_t bytes[kFifoSize];
};

struct FaultQueue {
  uint32_t count;
  uint32_t reserved;
  Fault items[kFaultQueueSize];
};

struct RequestLog {
  uint32_t total;       // requests issued; the next gets total + 1
  uint32_t first_held;  // lowest seq still held after a clear
  RequestRecord ring[kRequestLogSize];
};

// Where the USB timing model has placed packets so far (see usb_timing.h).
struct UsbState {
  uint64_t frame;           // the last frame holding packets
  uint64_t in_ready_frame;  // the first frame the adapter may send in
  uint64_t frame_before;    // `frame` and `used` before the last request was placed, so that
  uint32_t used_before;     // cancelling it gives its frames back
  uint32_t last_seq;        // the request placed last
  uint32_t used;            // packets in `frame`
  UsbSpeed speed;
  uint8_t reserved[3];
};

struct AdapterState {
  SystemState system;
  PipeState pipe;
  SpiState spi;
  FlashState flash;
  GpioState gpio;
  TriggerState trigger;
  FaultQueue faults;
  RequestLog log;
  UsbState usb;
  FifoState fifo;
  uint8_t buffer[kBufferSize];
  // The flash array outlives adapter_init(), like the chip on the board; keep these two last.
  // A set bit marks a 4 KiB sector that may hold programmed bytes: reads and erases of the others
  // touch no array memory, so a shared mapping stays sparse.
  uint8_t flash_dirty[kFlashSize / kFlashSectorSize / 8];
  uint8_t flash_inv[kFlashSize];  // flash bytes XOR 0xFF: zero means erased
};

inline constexpr uint32_t kStateMagic = 0x5A534D31;  // "ZSM1"
inline constexpr uint32_t kStateLayout = 2;

static_assert(std::is_standard_layout_v<AdapterState>);
static_assert(std::is_trivially_copyable_v<AdapterState>);
// One layout for 32- and 64-bit, host and Windows builds.
static_assert(sizeof(SystemState) == 32 && sizeof(PipeState) == 16 + 8 + 8 + 256 + 65536);
static_assert(sizeof(FlashState) == 8 + 16 + 8 + 8 + 256 && offsetof(FlashState, timing) == 8);
static_assert(sizeof(SpiState) == 16 && sizeof(GpioState) == 8 && sizeof(TriggerState) == 64);
static_assert(sizeof(UsbState) == 40 && offsetof(AdapterState, usb) % 8 == 0);
static_assert(offsetof(AdapterState, flash) % 8 == 0 && offsetof(AdapterState, log) % 8 == 0);
static_assert(offsetof(AdapterState, flash_inv) + kFlashSize == sizeof(AdapterState));

}  // namespace zorbelt::sim
