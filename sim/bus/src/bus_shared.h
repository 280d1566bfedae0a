// The bus's shared memory as every process of the namespace maps it, its lock, and the helpers
// the bus's files share. Not for users of the bus.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/bus_device.h"

namespace zorbelt::sim::detail {

inline constexpr uint32_t kBusMagic = 0x5355425A;  // "ZBUS"
inline constexpr uint32_t kBusLayout = 2;
// As many listening processes as a namespace can reasonably have alive (each record 32 bytes).
inline constexpr uint32_t kMaxListeners = 4096;
inline constexpr uint32_t kEventRing = 256;
inline constexpr uint32_t kMaxOpens = 4;

// A process, told apart from a later one with the same ID by its start time.
struct ProcessId {
  uint32_t pid;
  uint32_t reserved;
  uint64_t start;
};
ProcessId current_process();
bool process_alive(const ProcessId& who);

struct OpenRecord {
  ProcessId owner;
  uint64_t open_id;  // 0: free
  uint32_t access;
  uint32_t share;
};

enum class DeviceKind : uint8_t { Free = 0, Adapter = 1, Other = 2 };

struct DeviceRecord {
  DeviceKind kind;
  uint8_t present;
  uint8_t adapter_slot;  // adapters: index into BusShared::adapters
  uint8_t reserved;
  uint16_t vid;
  uint16_t pid;
  uint32_t generation;  // counts plugs and leaves; opens of an older generation are stale
  uint32_t refuse_open_error;
  uint32_t refuse_open_count;
  uint64_t plug_order;
  char instance[kBusMaxInstance + 1];
  OpenRecord opens[kMaxOpens];
};

// One listening process. `wake` is its mailbox doorbell (a futex word): bumped for every event
// and to stop its thread; `acked` counts the events it has handled.
struct ListenerRecord {
  ProcessId who;
  uint32_t active;
  std::atomic<uint32_t> wake;
  std::atomic<uint32_t> acked;
  uint32_t reserved;
};

struct SetupFaults {
  uint32_t class_devs_error;
  uint32_t detail_member;
  uint32_t detail_call;
  uint32_t detail_error;
};

struct BusShared {
  uint32_t magic;
  uint32_t layout;
  pthread_mutex_t mutex;           // robust, process-shared: guards everything below
  std::atomic<uint32_t> events;    // events sent so far; event n is ring[(n - 1) % kEventRing]
  std::atomic<uint32_t> ack_bell;  // futex word bumped by every acknowledgement
  uint64_t next_plug_order;
  uint64_t next_open_id;
  SetupFaults setup;
  DeviceRecord devices[kBusMaxDevices];
  ListenerRecord listeners[kMaxListeners];
  DeviceEvent ring[kEventRing];
  alignas(4096) AdapterState adapters[kBusMaxAdapters];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// The namespace's bus, mapped once per process; null (reason on stderr, once) if it cannot be.
BusShared* bus();
// Lock and unlock the bus; a holder that died leaves it consistent enough to go on.
void lock(BusShared& b);
void unlock(BusShared& b);

class Locked {
 public:
  Locked() : b_(bus()) {
    if (b_ != nullptr) lock(*b_);
  }
  ~Locked() {
    if (b_ != nullptr) unlock(*b_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  BusShared* get() const { return b_; }

 private:
  BusShared* b_;
};

// With the lock: the device with this instance (case ignored), or null.
DeviceRecord* find_device(BusShared& b, const char* instance);
// The device's current interface path.
std::string device_path(const BusShared& b, const DeviceRecord& d);
// With the lock: appends an event and rings every listener; gives its number.
uint32_t post_event(BusShared& b, const DeviceEvent& event);
// Without the lock: waits until every live listener has handled event `number` (the calling
// process's own listener is skipped when called on its bus thread), for kListenerAnswerMs at
// most: a listener that is stopped or stuck in its callback then gets the event when it runs
// again, and the pids of those that did not answer go to stderr.
inline constexpr int kListenerAnswerMs = 5000;
void wait_handled(uint32_t number);
DeviceEvent interface_event(DeviceEventKind kind, const std::string& path);

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected, int timeout_ms);
void futex_wake(std::atomic<uint32_t>& word);

}  // namespace zorbelt::sim::detail
