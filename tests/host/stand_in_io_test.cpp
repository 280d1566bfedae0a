// The host stand-in's device side against the simulated bus: overlapped requests as the model
// decides them, cancel, unplug, close, control requests, exclusive opens across processes,
// SetupDi enumeration, the shared section's lifetime and named mutexes abandoned by a killed
// process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "device_requests.h"
#include "shared_memory.h"
#include "sim_bus_child.h"
#include "win32_host.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/namespace_segment.h"
#include "zorbelt/sim/protocol.h"

namespace sim = zorbelt::sim;
using zorbelt::testing::Child;

// Every allocation of the process (the stand-in's included) counts here. GCC takes the malloc'd
// block freed by the matching replacement delete for a mismatch once both are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
std::atomic<long> g_allocations{0};
#ifdef __SANITIZE_ADDRESS__
// The sanitizer keeps its own operator new: nothing is counted in that build.
constexpr bool kCountsAllocations = false;
#else
// The allocation test reads this to decide whether to skip; the replacement operators below exist
// only in a build where it is true.
constexpr bool kCountsAllocations = true;
// malloc may return null for a size of 0, which new must not do, so 0 asks for 1 byte. The default
// array form calls this one and is counted too. Relaxed order is enough, as only the total
// matters.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Failure comes back as null here instead of as bad_alloc; the call is counted whether or not it
// succeeds.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
// Memory from the replacements above is malloc'd, so each form of delete has to end in free, which
// also takes null.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#endif

namespace {

// In text this is a5dcbf10-6530-11d2-901f-00c04fb951ed, the GUID in braces at the end of the
// literal interface path that a test below tries to open.
constexpr GUID kUsbDevice{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr DWORD kOpenFlags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
// Sent without buffers throughout, so success alone is checked; kGetVersion is sent with a 50-byte
// output buffer and must report 50 bytes.
constexpr DWORD kReset = 0x220004;
constexpr DWORD kGetVersion = 0x22000C;

// The ids are the same for each adapter plugged with bus_plug, so the serial alone tells their
// paths apart.
std::string path_of(const char* serial) {
  return sim::bus_interface_path(0x0483, 0x8001, serial);
}

// Share mode 0 asks for the device exclusively: while one open lives, the next fails with
// ERROR_SHARING_VIOLATION. On failure the caller gets INVALID_HANDLE_VALUE and the reason from
// GetLastError. Flags of 0 give a handle on which calls wait for their request.
HANDLE open_adapter(const std::string& path, DWORD flags = kOpenFlags) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

// One overlapped request's record with its own manual-reset event.
struct Request {
  OVERLAPPED ov{};
  // Manual reset keeps the event set after a wait, so a test can wait on it first and then ask
  // GetOverlappedResult with waiting allowed.
  Request() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  // The request must have ended by now: completing it writes to ov and sets this event.
  ~Request() { CloseHandle(ov.hEvent); }
};

// With no request recorded this gives a default record, as back() on an empty vector is undefined.
const sim::RequestRecord last_record(const char* serial) {
  auto records = sim::bus_requests(serial);
  return records.empty() ? sim::RequestRecord{} : records.back();
}

// SetupDi over the bus: the USB device interfaces in plug order.
std::vector<std::string> enumerate(DWORD* error) {
  // Holds one entry per interface. A failed detail call leaves its message in that interface's
  // place, so tests can compare a planned failure and its position in one go.
  std::vector<std::string> paths;
  HDEVINFO set =
      SetupDiGetClassDevsA(&kUsbDevice, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // An empty list with an error is a failed call; an empty list with *error at 0 means nothing is
  // plugged.
  if (set == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return paths;
  }
  *error = 0;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    // The call checks the record's size before it fills it, so it has to be set on each fresh
    // record.
    data.cbSize = sizeof data;
    // Any refusal ends the loop, but only ERROR_NO_MORE_ITEMS is the proper end; another code
    // fails the test instead of passing for a short list.
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDevice, i, &data)) {
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    DWORD required = 0;
    // The size query has no buffer, so its proper outcome is failure with
    // ERROR_INSUFFICIENT_BUFFER and the size in required. Success is as wrong here as another
    // error.
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      paths.push_back("size query failed: " + std::to_string(GetLastError()));
      continue;
    }
    std::vector<char> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // This is the size of the fixed record, not of the buffer, which is passed separately as
    // required.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
      paths.push_back("fill failed: " + std::to_string(GetLastError()));
      continue;
    }
    // The size covers the 4-byte cbSize, the path and its terminating zero; a path of 70
    // characters needs 75 bytes.
    EXPECT_EQ(required, 4 + std::strlen(buffer.data() + 4) + 1);
    // The path starts right behind cbSize, at offset 4, whatever padding sizeof adds at the
    // record's end.
    paths.push_back(buffer.data() + 4);
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return paths;
}

// Gives each test a reset bus with one adapter, ZB000001, already opened as device. Faults are
// pushed by serial and meet the next matching request, so a test pushes one just before the
// request it is meant for.
class StandInIo : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus_reset();
    ASSERT_TRUE(sim::bus_plug("ZB000001"));
    device = open_adapter(path_of("ZB000001"));
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  // Closes whatever device holds at the end. A test that closes it earlier therefore stores a new
  // handle or INVALID_HANDLE_VALUE in it.
  void TearDown() override { CloseHandle(device); }

  // A GPIO read command: the adapter queues a 64-byte reply of class 0x85.
  void send_command() {
    // The record lives only as long as this call, so the write has to complete at once. Call this
    // before pushing a Write fault. A failed ASSERT leaves only this helper, not the test.
    Request r;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(device, command, 64, &written, &r.ov));
    ASSERT_EQ(written, 64u);
  }

  HANDLE device = INVALID_HANDLE_VALUE;
  // The bytes after the first two are zero. As a member the buffer outlives each request of the
  // test, including those that pend.
  uint8_t command[64] = {sim::kClassGpio, sim::kOpGpioRead};
};

TEST_F(StandInIo, ARequestThatCompletesAtOnceFillsTheRecordAndSetsTheEvent) {
  // This is the latest open, made by SetUp, so it has to be read before the test opens anything
  // else.
  const auto call = zorbelt::host::last_create_file();
  EXPECT_EQ(call.flags_and_attributes, kOpenFlags);
  EXPECT_EQ(call.share_mode, 0u);
  EXPECT_EQ(call.desired_access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(call.name, path_of("ZB000001"));

  Request w;
  // A value no correct call gives, so a count left unwritten would show.
  DWORD written = 99;
  ASSERT_TRUE(WriteFile(device, command, 64, &written, &w.ov));
  EXPECT_EQ(written, 64u);
  // Internal holds the status, 0 for success, and InternalHigh the bytes moved. Both must be set
  // even though the call itself returned the result.
  EXPECT_EQ(w.ov.Internal, 0u);
  EXPECT_EQ(w.ov.InternalHigh, 64u);
  // A time-out of 0 only looks at the event: it must be set already when WriteFile returns.
  EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(last_record("ZB000001").buf_addr, reinterpret_cast<uintptr_t>(command));

  Request r;
  uint8_t reply[64] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(device, reply, 64, &read, &r.ov));
  EXPECT_EQ(read, 64u);
  EXPECT_EQ(reply[0], sim::kClassGpio);
  EXPECT_EQ(last_record("ZB000001").buf_addr, reinterpret_cast<uintptr_t>(reply))
      << "the data went straight into the caller's buffer";

  // Nothing waiting: a read completes at once having moved nothing.
  ASSERT_TRUE(ReadFile(device, reply, 64, &read, &r.ov));
  // The count was 64 from the read before, so 0 shows that this call wrote it.
  EXPECT_EQ(read, 0u);
}

TEST_F(StandInIo, ARequestThatCompletesAtOnceAllocatesNothing) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizer";
  Request r;
  uint8_t reply[64];
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(device, command, 64, &count, &r.ov));  // warm up: first-use statics
  ASSERT_TRUE(ReadFile(device, reply, 64, &count, &r.ov));
  // Taken after the warm-up, so allocations made once on first use stay out of the difference.
  const long before = g_allocations.load();
  // Each write queues the reply that the read after it takes, so no round leaves anything behind.
  // The assertions run inside the counted stretch and must not allocate on success either.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(WriteFile(device, command, 64, &count, &r.ov));
    ASSERT_TRUE(ReadFile(device, reply, 64, &count, &r.ov));
    ASSERT_TRUE(DeviceIoControl(device, kReset, nullptr, 0, nullptr, 0, &count, &r.ov));
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
  // The count sees the stand-in's allocations: a pending request keeps its state on the heap.
  send_command();
  // Makes the next read pend although its reply is already queued.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_pend(sim::FaultMatch::Read, 1)));
  ASSERT_FALSE(ReadFile(device, reply, 64, &count, &r.ov));
  ASSERT_TRUE(GetOverlappedResult(device, &r.ov, &count, TRUE));
  EXPECT_GT(g_allocations.load() - before, 0);
}

// One row of the table below: the fault to plan, the request it meets and what GetOverlappedResult
// must then report.
struct PendCase {
  const char* name;
  sim::Fault fault;
  // Chooses WriteFile or ReadFile. A read also needs a reply queued first and the pipe drained
  // afterwards.
  bool write;
  BOOL result;
  DWORD error;  // of GetOverlappedResult when result is FALSE
  // Bytes reported at completion, not bytes asked for: each request asks for 64, and the short
  // read reports 10.
  DWORD count;
};

TEST_F(StandInIo, PendingRequestsCompleteLaterIntoTheCallersBuffer) {
  // The two plain rows move all 64 bytes after the delay, the failing one ends with error 31 and
  // no bytes, and the short one succeeds with 10 of the 64.
  const PendCase cases[] = {
      {"read pends", sim::fault_pend(sim::FaultMatch::Read, 5), false, TRUE, 0, 64},
      {"write pends", sim::fault_pend(sim::FaultMatch::Write, 5), true, TRUE, 0, 64},
      {"read pends, fails", sim::fault_pend_then_fail(sim::FaultMatch::Read, 5, 31), false, FALSE,
       31, 0},
      {"read pends, short",
       sim::Fault{sim::FaultMatch::Read, sim::Timing::After, sim::kFaultLimitCount, 0, 5, 0, 10},
       false, TRUE, 0, 10},
  };
  for (const PendCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply has to be waiting, or the delayed read would have no data to complete with.
    if (!c.write) send_command();
    ASSERT_TRUE(sim::bus_push_fault("ZB000001", c.fault));
    Request r;
    uint8_t reply[64] = {};
    // Must turn to 0 when the request pends; the real count only comes with GetOverlappedResult.
    DWORD count = 77;
    const BOOL at_once = c.write ? WriteFile(device, command, 64, &count, &r.ov)
                                 : ReadFile(device, reply, 64, &count, &r.ov);
    ASSERT_FALSE(at_once);
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(WaitForSingleObject(r.ov.hEvent, INFINITE), WAIT_OBJECT_0);
    // Clears the ERROR_IO_PENDING left by the request, so the code checked below can only come
    // from GetOverlappedResult.
    SetLastError(0);
    EXPECT_EQ(GetOverlappedResult(device, &r.ov, &count, TRUE), c.result);
    EXPECT_EQ(count, c.count);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (!c.write && c.count > 0) {
      EXPECT_EQ(reply[0], sim::kClassGpio);
    }
    const sim::RequestRecord rec = last_record("ZB000001");
    EXPECT_TRUE(rec.timeout_known) << "the wait's time-out goes into the record";
    // The INFINITE of the wait on the event above: waiting on a request's own event is enough to
    // record its time-out.
    EXPECT_EQ(rec.timeout_ms, INFINITE);
    EXPECT_EQ(rec.completed, 1);
    if (!c.write) {
      // Whatever the fault left on the pipe goes before the next case.
      Request drain;
      // The result is left unchecked, since there may or may not be something to take; with
      // nothing waiting, a read completes at once with 0 bytes.
      ReadFile(device, reply, 64, &count, &drain.ov);
    }
  }
}

TEST_F(StandInIo, ARequestThatFailsAtOnceIsNotPending) {
  // The planned code 31 must come straight from the call. A caller that sees anything but
  // ERROR_IO_PENDING has no request to wait for.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_fail_now(sim::FaultMatch::Write, 31)));
  Request r;
  DWORD count = 0;
  EXPECT_FALSE(WriteFile(device, command, 64, &count, &r.ov));
  EXPECT_EQ(GetLastError(), 31u);
}

TEST_F(StandInIo, CancelIoCancelsOnlyTheCallingThreadsRequests) {
  // This read never completes by itself, so whatever ends it below is the cancel.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_never(sim::FaultMatch::Read)));
  Request r;
  uint8_t reply[64];
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(device, reply, 64, &count, &r.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  // CancelIo succeeds even when the calling thread has nothing to cancel. The join makes sure it
  // has run before the request is looked at.
  std::thread([&] { EXPECT_TRUE(CancelIo(device)); }).join();
  EXPECT_FALSE(GetOverlappedResult(device, &r.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE) << "another thread's CancelIo left it pending";

  // The same call from the thread that issued the read does end it.
  EXPECT_TRUE(CancelIo(device));
  // Waits for the cancelled request to finish; until then reply and r still belong to it.
  EXPECT_FALSE(GetOverlappedResult(device, &r.ov, &count, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  const sim::RequestRecord rec = last_record("ZB000001");
  EXPECT_EQ(rec.cancelled, 1);
  EXPECT_EQ(rec.error, ERROR_OPERATION_ABORTED);
}

TEST_F(StandInIo, ACancelThatComesTooLateLetsTheRequestCompleteWithItsData) {
  send_command();
  ASSERT_TRUE(
      sim::bus_push_fault("ZB000001", sim::fault_late_after_cancel(sim::FaultMatch::Read, 5)));
  Request r;
  uint8_t reply[64] = {};
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(device, reply, 64, &count, &r.ov));
  // Success only means the cancel was asked for. The outcome still has to be fetched, as the
  // request may yet deliver data into reply.
  ASSERT_TRUE(CancelIo(device));
  ASSERT_TRUE(GetOverlappedResult(device, &r.ov, &count, TRUE));
  EXPECT_EQ(count, 64u);
  EXPECT_EQ(reply[0], sim::kClassGpio);
  const sim::RequestRecord rec = last_record("ZB000001");
  // Cancelled set together with error 0 marks the cancel that lost; in the test before, the same
  // flag comes with ERROR_OPERATION_ABORTED.
  EXPECT_EQ(rec.cancelled, 1);
  EXPECT_EQ(rec.error, 0u);
}

TEST_F(StandInIo, ControlRequestsOnAnOverlappedHandleNeedARecord) {
  // Comparing sizes around the refused call shows that no request was recorded for it.
  const uint32_t before = static_cast<uint32_t>(sim::bus_requests("ZB000001").size());
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(device, kReset, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sim::bus_requests("ZB000001").size(), before) << "refused before the driver saw it";

  Request r;
  // The same handle and code work once a record is given. The record is reused below, which is
  // allowed because each request ends before the next one starts.
  EXPECT_TRUE(DeviceIoControl(device, kReset, nullptr, 0, nullptr, 0, &returned, &r.ov));
  uint8_t version[50] = {};
  ASSERT_TRUE(DeviceIoControl(device, kGetVersion, nullptr, 0, version, 50, &returned, &r.ov));
  EXPECT_EQ(returned, 50u);
  EXPECT_EQ(last_record("ZB000001").buf_addr, reinterpret_cast<uintptr_t>(version));

  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_control_fail(31)));
  EXPECT_FALSE(DeviceIoControl(device, kReset, nullptr, 0, nullptr, 0, &returned, &r.ov));
  EXPECT_EQ(GetLastError(), 31u);

  // The pending case: the call reports ERROR_IO_PENDING, and the 50 bytes are counted only by
  // GetOverlappedResult.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_pend(sim::FaultMatch::Control, 5)));
  ASSERT_FALSE(DeviceIoControl(device, kGetVersion, nullptr, 0, version, 50, &returned, &r.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(GetOverlappedResult(device, &r.ov, &returned, TRUE));
  EXPECT_EQ(returned, 50u);

  // Without FILE_FLAG_OVERLAPPED the call itself waits for the request.
  CloseHandle(device);
  // The first handle had to be closed before this, as opens are exclusive.
  device = open_adapter(path_of("ZB000001"), 0);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_pend(sim::FaultMatch::Control, 5)));
  // The same delay as above, but now the call returns TRUE with the full count and needs no
  // record.
  EXPECT_TRUE(DeviceIoControl(device, kGetVersion, nullptr, 0, version, 50, &returned, nullptr));
  EXPECT_EQ(returned, 50u);
}

TEST_F(StandInIo, AnUnplugFailsPendingRequestsAndEveryLaterOne) {
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_never(sim::FaultMatch::Read)));
  Request r;
  uint8_t reply[64];
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(device, reply, 64, &count, &r.ov));
  ASSERT_TRUE(sim::bus_unplug("ZB000001"));
  // The unplug returned after every process handled it: the request has ended already.
  EXPECT_FALSE(GetOverlappedResult(device, &r.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(last_record("ZB000001").error, ERROR_DEVICE_NOT_CONNECTED);

  EXPECT_FALSE(WriteFile(device, command, 64, &count, &r.ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // The same serial and path come back, yet the old handle stays tied to the device that left.
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  EXPECT_FALSE(WriteFile(device, command, 64, &count, &r.ov)) << "still the old device's handle";
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // Opened while device is still held, so this also shows that a stale handle causes no sharing
  // violation.
  HANDLE again = open_adapter(path_of("ZB000001"));
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the stale handle does not hold the new device";
  CloseHandle(again);
}

TEST_F(StandInIo, AnUnplugFailsTheRequestsPendingInAnotherProcess) {
  // The child needs the adapter's exclusive open, so this process gives up its own first.
  CloseHandle(device);
  device = INVALID_HANDLE_VALUE;
  // Planned here but met by the child's read: the bus is shared between the processes.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_never(sim::FaultMatch::Read)));
  Child reader({"pending-read", path_of("ZB000001")});
  // The unplug must not come before the child's read is pending, or there would be nothing for it
  // to fail.
  ASSERT_EQ(reader.line(), "pending");
  ASSERT_TRUE(sim::bus_unplug("ZB000001"));
  // Lets the child go on and look at its request without waiting. Had the unplug returned too
  // early, the child would report ERROR_IO_INCOMPLETE.
  reader.say("result");
  EXPECT_EQ(reader.line(), std::to_string(ERROR_DEVICE_NOT_CONNECTED))
      << "ended before the unplug returned";
}

TEST_F(StandInIo, FirmwareUpdateModeTakesTheAdapterOffTheBus) {
  // A read is pending when the adapter leaves.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_never(sim::FaultMatch::Read)));
  Request pending;
  uint8_t reply[64];
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(device, reply, 64, &count, &pending.ov));
  // The command itself is a normal write and succeeds; the adapter leaves as its consequence.
  uint8_t dfu[64] = {sim::kClassSystem, sim::kOpDfuMode};
  Request r;
  ASSERT_TRUE(WriteFile(device, dfu, 64, &count, &r.ov));
  // The checks that follow do not wait, so the adapter's leaving has to be handled before them.
  sim::bus_flush_events();
  EXPECT_TRUE(sim::bus_in_dfu("ZB000001"));
  EXPECT_FALSE(GetOverlappedResult(device, &pending.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(WriteFile(device, command, 64, &count, &r.ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  DWORD error = 0;
  // The adapter is still listed, with the same serial but product id 0xDF11, so its old path is
  // gone.
  EXPECT_EQ(enumerate(&error),
            std::vector<std::string>{sim::bus_interface_path(0x0483, 0xDF11, "ZB000001")});

  ASSERT_TRUE(sim::bus_return_from_dfu("ZB000001"));
  EXPECT_EQ(enumerate(&error), std::vector<std::string>{path_of("ZB000001")});
  // As after an unplug, the old handle is of no more use and the returned adapter needs a fresh
  // open.
  CloseHandle(device);
  device = open_adapter(path_of("ZB000001"));
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WriteFile(device, command, 64, &count, &r.ov));
}

TEST_F(StandInIo, AChildForkedWithoutExecCompletesAndFailsItsOwnRequests) {
  // The parent's timer and bus threads exist; the child must start its own. At the fork the
  // timer is completing a write of the parent's, held up by the bus lock this thread holds: the
  // child has no part in that request nor in what the timer holds meanwhile.
  CloseHandle(device);
  device = INVALID_HANDLE_VALUE;
  // A second adapter keeps the parent's pending write apart from the faults the child plans on
  // ZB000001.
  ASSERT_TRUE(sim::bus_plug("ZB000002"));
  HANDLE other = open_adapter(path_of("ZB000002"));
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(sim::bus_push_fault("ZB000002", sim::fault_pend(sim::FaultMatch::Write, 1)));
  Request r;
  DWORD count = 0;
  ASSERT_FALSE(WriteFile(other, command, 64, &count, &r.ov));
  pid_t child = -1;
  {
    // Ends with this block, before the parent waits for its write: the timer cannot complete the
    // write while the lock is held.
    sim::BusGuard hold;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the write falls due
    child = fork();
    if (child == 0) {
      alarm(20);  // a hang ends as a failure
      HANDLE own = open_adapter(path_of("ZB000001"));
      // Made after the fork, so their events are the child's own.
      Request later, never;
      uint8_t buffer[64];
      DWORD n = 0;
      sim::bus_push_fault("ZB000001", sim::fault_pend(sim::FaultMatch::Write, 1));
      // True only if the write really pended and then completed with 64 bytes, which takes a
      // working timer in the child.
      const bool timer = !WriteFile(own, command, 64, &n, &later.ov) &&
                         GetOverlappedResult(own, &later.ov, &n, TRUE) && n == 64;
      sim::bus_push_fault("ZB000001", sim::fault_never(sim::FaultMatch::Read));
      ReadFile(own, buffer, 64, &n, &never.ov);
      sim::bus_unplug("ZB000001");
      // Does not wait: the child's own handling of the unplug must have ended the read before
      // bus_unplug returned.
      const bool unplug = !GetOverlappedResult(own, &never.ov, &n, FALSE) &&
                          GetLastError() == ERROR_DEVICE_NOT_CONNECTED;
      // Leaves without destructors or exit handlers, so the child neither unwinds the guard copied
      // from the parent nor goes on with the parent's test run.
      _exit(timer && unplug ? 0 : 1);
    }
  }
  // The parent's write must survive the fork too and complete once the lock is free.
  EXPECT_TRUE(GetOverlappedResult(other, &r.ov, &count, TRUE));
  EXPECT_EQ(count, 64u);
  CloseHandle(other);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by its alarm did not exit normally and fails here as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(StandInIo, ClosingTheHandleCancelsItsRequestsAndReleasesTheOpen) {
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_never(sim::FaultMatch::Read)));
  Request r;
  uint8_t reply[64];
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(device, reply, 64, &count, &r.ov));
  // The pending read's handle still holds the exclusive open, so this one is refused until the
  // close below.
  EXPECT_EQ(open_adapter(path_of("ZB000001")), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ASSERT_TRUE(CloseHandle(device));
  // The event belongs to the record, not to the device handle, so it can still be waited on after
  // the close.
  ASSERT_EQ(WaitForSingleObject(r.ov.hEvent, INFINITE), WAIT_OBJECT_0);
  // GetOverlappedResult would need the closed handle, so the status is read from the record and
  // turned into an error code.
  EXPECT_EQ(zorbelt::host::error_from_status(r.ov.Internal), ERROR_OPERATION_ABORTED);

  // Kept to show that the old value stays invalid even after the same path has been opened again.
  const HANDLE closed = device;
  device = open_adapter(path_of("ZB000001"));
  EXPECT_NE(device, INVALID_HANDLE_VALUE);
  for (HANDLE bad : {closed, INVALID_HANDLE_VALUE}) {
    EXPECT_FALSE(ReadFile(bad, reply, 64, &count, &r.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(bad, command, 64, &count, &r.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeviceIoControl(bad, kReset, nullptr, 0, nullptr, 0, &count, &r.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CancelIo(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(StandInIo, OnlyDevicesOfTheBusOpenAndOnlyOnceAcrossProcesses) {
  CloseHandle(device);
  device = INVALID_HANDLE_VALUE;
  Child holder({"createfile", path_of("ZB000001")});
  ASSERT_EQ(holder.line(), "opened");
  EXPECT_EQ(open_adapter(path_of("ZB000001")), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Killed without closing its handle, so the open has to be given up by the process's death
  // alone.
  holder.kill_now();
  // Upper case, as the library stores paths; the dead process's open does not count.
  std::string upper = path_of("ZB000001");
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  device = open_adapter(upper);
  EXPECT_NE(device, INVALID_HANDLE_VALUE);

  // A drive path, a pipe with the adapter's ids in its name, a bare file name and a well-formed
  // path of an adapter that is not plugged: none may reach the host's files or another device.
  for (const char* other :
       {"C:\\Zorbelt.log", "\\\\.\\pipe\\VID_0483&PID_8001", "Zorbelt.log",
        "\\\\?\\usb#vid_0483&pid_8001#zb000002#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}) {
    EXPECT_EQ(open_adapter(other), INVALID_HANDLE_VALUE) << other;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << other;
  }
  // Planned while the adapter is still open; the open after the close gets this code instead of
  // succeeding.
  ASSERT_TRUE(sim::bus_refuse_next_open("ZB000001", ERROR_ACCESS_DENIED));
  CloseHandle(device);
  device = open_adapter(path_of("ZB000001"));
  EXPECT_EQ(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Starts from an empty bus and opens nothing. Only the parameterised test may call GetParam; the
// plain test on this fixture has no parameter.
class SetupDi : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { sim::bus_reset(); }
};

TEST_P(SetupDi, ListsPresentUsbInterfacesInPlugOrder) {
  std::vector<std::string> expected;
  ASSERT_TRUE(sim::bus_plug_other("MOUSE1", 0x046D, 0xC52B));
  expected.push_back(sim::bus_interface_path(0x046D, 0xC52B, "MOUSE1"));
  // Other devices are mixed in, so order is checked across kinds. With 2 adapters the list is
  // MOUSE1, ZB000010, HUB, ZB000011; with 0 it is MOUSE1 alone.
  for (int i = 0; i < GetParam(); ++i) {
    // Counting from 10 keeps the number at two digits, so 12 adapters run from ZB000010 to
    // ZB000021 with serials of equal length.
    const std::string serial = "ZB0000" + std::to_string(10 + i);
    ASSERT_TRUE(sim::bus_plug(serial.c_str()));
    expected.push_back(path_of(serial.c_str()));
    if (i == 0) {
      ASSERT_TRUE(sim::bus_plug_other("HUB", 0x0424, 0x2514));
      expected.push_back(sim::bus_interface_path(0x0424, 0x2514, "HUB"));
    }
  }
  DWORD error = 0;
  EXPECT_EQ(enumerate(&error), expected);
  EXPECT_EQ(error, 0u);
}

INSTANTIATE_TEST_SUITE_P(Adapters, SetupDi, ::testing::Values(0, 2, 12));

TEST_F(SetupDi, ChecksRecordSizesAndFailsAsPlanned) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  ASSERT_TRUE(sim::bus_plug("ZB000002"));
  HDEVINFO set = SetupDiGetClassDevsA(&kUsbDevice, nullptr, nullptr, 0x12);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  // One byte short is enough to be refused; the same call passes once the exact size is set.
  data.cbSize = sizeof data - 1;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDevice, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDevice, 0, &data));
  char buffer[300];
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
  detail->cbSize = sizeof buffer;  // the whole buffer, not the fixed record: refused
  EXPECT_FALSE(
      SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  // Passes the record size check, so the call gets as far as finding the 20-byte buffer too small
  // for the path.
  detail->cbSize = 8;
  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, 20, &required, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The needed size is reported even though a buffer was given and the call failed.
  EXPECT_EQ(required, 4 + path_of("ZB000001").size() + 1);
  SetupDiDestroyDeviceInfoList(set);
  // The list handle is dead after the destroy, though data still holds a valid record.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDevice, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  DWORD error = 0;
  sim::bus_fail_class_devs(ERROR_GEN_FAILURE);
  EXPECT_TRUE(enumerate(&error).empty());
  EXPECT_EQ(error, ERROR_GEN_FAILURE);
  // Index 1 is the second interface in plug order. Only its size query fails, with code 8, and the
  // first one is listed as usual.
  sim::bus_fail_interface_detail(1, sim::DetailCall::SizeQuery, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(enumerate(&error),
            (std::vector<std::string>{path_of("ZB000001"), "size query failed: 8"}));
  // Here the size query succeeds and the fill of the first interface fails; the loop still goes on
  // to the second.
  sim::bus_fail_interface_detail(0, sim::DetailCall::Fill, ERROR_GEN_FAILURE);
  EXPECT_EQ(enumerate(&error), (std::vector<std::string>{"fill failed: 31", path_of("ZB000002")}));
  EXPECT_EQ(enumerate(&error), (std::vector<std::string>{path_of("ZB000001"), path_of("ZB000002")}))
      << "a planned fault applies once";
}

TEST(SharedSection, LivesWhileAnyProcessHasItMappedAndIsTheUsersOnly) {
  // Each child reports the section's counter and then adds one, so the numbers show whether a
  // child joined a living section or began a new one.
  Child first({"section"});
  EXPECT_EQ(first.line(), "100") << "the first mapper initialises it";
  {
    Child second({"section"});
    EXPECT_EQ(second.line(), "101") << "later ones share it";
    // Ends while the first child still has the section mapped; the 102 below shows that the
    // counter survived it.
    second.finish();
  }
  Child third({"section"});
  EXPECT_EQ(third.line(), "102");
  struct stat info {};
  ASSERT_EQ(stat(sim::segment_path("section-lifetime").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  third.finish();
  // The order of these two ends does not matter, but both must be gone before the fourth child
  // starts, or it would read 103.
  first.finish();
  Child fourth({"section"});
  EXPECT_EQ(fourth.line(), "100") << "after the last one went, the next starts fresh";
}

TEST(SharedSection, ASegmentOthersCouldWriteIsRefused) {
  struct Case {
    const char* why;
    mode_t mode;
    uid_t owner;  // -1: ours
  };
  std::vector<Case> cases{{"readable and writable by all", 0666, static_cast<uid_t>(-1)}};
  if (geteuid() == 0) cases.push_back({"another user's", 0600, 12345});  // only root can chown
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Made as another user's process might have made it.
    const std::string name = sim::segment_path("section-refused");
    const int fd = open(name.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The mode given to open is cut by the umask, so the exact one is set here.
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    if (c.owner != static_cast<uid_t>(-1)) {
      ASSERT_EQ(fchown(fd, c.owner, c.owner), 0);
    }
    close(fd);
    // The section name refused belongs to the segment section-refused made above.
    Child mapper({"section", "refused"});
    // The caller gets no memory, the reason and an error code; the process goes on.
    const std::string said = mapper.rest();
    EXPECT_NE(said.find("refused: owned by uid"), std::string::npos) << said;
    EXPECT_NE(said.find("none, last error 5"), std::string::npos) << said;
    const int status = mapper.finish();
    // 3 is what child_section returns when it gets no memory, so the child ended by its own choice
    // and not by a crash.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    // Removes the file made here, so the next case sets up its own owner and mode from scratch.
    unlink(name.c_str());
  }
}

TEST(NamedMutex, AKilledHoldersMutexIsAbandonedToTheNextWaiter) {
  const char* name = "Global\\Zorbelt.Test.Lock";
  Child holder({"mutex", name});
  ASSERT_EQ(holder.line(), "held");
  // Asks for no ownership, and as the name exists it opens the child's mutex; the last error tells
  // the two cases apart.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Once as a mere look and once as a real timed wait; both must give up while the child holds the
  // mutex.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mutex, 10), WAIT_TIMEOUT);
  holder.kill_now();
  // The abandoned result still hands over ownership, so it needs a matching release like any
  // successful wait.
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  // Owned now, by this thread only; recursive like Windows' mutexes.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  // Two releases match the two successful waits, the abandoned one and the recursive one. The
  // third finds the mutex free and is refused.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // A second handle to the same mutex: taken through same, it is busy for another thread that uses
  // mutex.
  HANDLE same = OpenMutexA(SYNCHRONIZE, FALSE, name);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(WaitForSingleObject(same, 0), WAIT_OBJECT_0);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(ReleaseMutex(same));
  // The prefix is part of the name, so the Global mutex is not found under Local.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Local\\Zorbelt.Test.Lock"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(same);
  CloseHandle(mutex);
}

// A child forked while other threads of the parent wait for an event or make and close handles
// uses handles of its own: neither the handle table's lock nor the waits' lock and condition is
// left as the parent's threads had them at the fork.
TEST(ForkedChild, UsesHandlesWhateverTheParentsOtherThreadsWereDoingAtTheFork) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(never, nullptr);
  std::atomic<bool> stop{false};
  // Waits for the whole test, so each fork finds a thread inside a wait.
  std::thread waiter([&] { WaitForSingleObject(never, INFINITE); });
  std::thread churn([&] {
    while (!stop.load()) {
      // Created already set, so the wait returns at once and the loop keeps making, waiting on and
      // closing handles.
      HANDLE e = CreateEventA(nullptr, FALSE, TRUE, nullptr);
      WaitForSingleObject(e, 0);
      CloseHandle(e);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the waiter is waiting
  int stuck = 0;
  // Many rounds, because the fork has to hit the churning thread at an unlucky moment. The loop
  // stops at the first stuck child, as each may take 5 seconds to be killed.
  for (int round = 0; round < 200 && stuck == 0; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(5);  // a hang ends the child by SIGALRM, counted below
      HANDLE own = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      // The event is set before the wait, so the time-out of a second is never used up unless the
      // waiting itself is broken.
      const bool ok = own != nullptr && SetEvent(own) &&
                      WaitForSingleObject(own, 1000) == WAIT_OBJECT_0 && CloseHandle(own);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++stuck;
  }
  stop.store(true);
  churn.join();
  // The only thing that lets the waiter return. The event is closed only after the join, when
  // nobody waits on it any more.
  SetEvent(never);
  waiter.join();
  CloseHandle(never);
  EXPECT_EQ(stuck, 0) << "a child could not use a handle of its own";
}

// Child scenarios.
int child_createfile(const char* path) {
  // The handle is not kept: the open lasts as long as the process, which the parent ends.
  if (open_adapter(path) == INVALID_HANDLE_VALUE) return 1;
  zorbelt::testing::tell_parent("opened");
  // Keeps the process, and with it the open, alive until the parent speaks.
  zorbelt::testing::wait_for_parent();
  return 0;
}

int child_pending_read(const char* path) {
  HANDLE device = open_adapter(path);
  Request r;
  uint8_t buffer[64];
  DWORD count = 0;
  // The order matters: a read that completes at once returns TRUE and ends the check, and the last
  // error is only looked at when the read returned FALSE.
  if (device == INVALID_HANDLE_VALUE || ReadFile(device, buffer, 64, &count, &r.ov) ||
      GetLastError() != ERROR_IO_PENDING)
    return 1;
  zorbelt::testing::tell_parent("pending");
  zorbelt::testing::wait_for_parent();
  // Asks without waiting. The parent reads the last error, so the return value is not needed.
  GetOverlappedResult(device, &r.ov, &count, FALSE);
  zorbelt::testing::tell_parent(std::to_string(GetLastError()));
  return 0;
}

int child_section(const char* name) {
  // The callback that writes 100 runs only for the first mapper; later ones find the counter as
  // the others left it.
  auto* value = static_cast<int*>(zorbelt_host_map_shared_section(
      name, sizeof(int), [](void* memory) { *static_cast<int*>(memory) = 100; }));
  if (value == nullptr) {
    zorbelt::testing::tell_parent("none, last error " + std::to_string(GetLastError()));
    return 3;
  }
  // Reports the value from before the increment: 100 for the first child, 101 for the next.
  zorbelt::testing::tell_parent(std::to_string((*value)++));
  zorbelt::testing::wait_for_parent();
  return 0;
}

int child_mutex(const char* name) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  // An abandoned mutex counts as failure too, so held is only said after a clean acquisition.
  if (mutex == nullptr || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 1;
  zorbelt::testing::tell_parent("held");
  // The mutex is still owned here, which is where the parent kills the process.
  zorbelt::testing::wait_for_parent();
  return 0;
}

}  // namespace

// The same program runs the tests and, started again as a Child, one of the scenarios. The
// callback picks the scenario, and its return value is what the tests see as exit status.
int main(int argc, char** argv) {
  return zorbelt::testing::test_main(
      argc, argv, "stand_in_io",
      [](const std::string& scenario, const std::vector<std::string>& args) {
        const bool one = args.size() == 1;
        if (scenario == "createfile" && one) return child_createfile(args[0].c_str());
        if (scenario == "pending-read" && one) return child_pending_read(args[0].c_str());
        // The name is optional: without exactly one argument the section is called lifetime, as
        // the lifetime test expects.
        if (scenario == "section") return child_section(one ? args[0].c_str() : "lifetime");
        if (scenario == "mutex" && one) return child_mutex(args[0].c_str());
        // Differs from the scenarios' own codes 0, 1 and 3, so an unknown scenario or a wrong
        // number of arguments can be told apart.
        return 99;
      });
}
