// zorbelt tour: a short guided run over every family of calls, printing what each step sent and
// what came back. It changes what it touches (flash sector 0, the settings, the buffer, a reset),
// so it runs on a simulated adapter it plugs for the run; another adapter only when named and
// confirmed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "../errors.h"
#include "../hex.h"
#include "../sim_plug.h"
#include "../spi_nor.h"
#include "commands.h"

namespace zorbelt::cli {
namespace {

// Runs a fixed sequence of adapter calls and records each as a step, printed at once and kept as
// JSON for the final document. The command callback first settles which adapter to use, a
// simulated one it plugs or one named and confirmed, and stores its serial in the options, from
// which open_adapter takes its choice. It then opens the adapter, hands it to the tour, closes it
// and publishes the collected steps. The order within the run matters, since later steps read back
// what earlier ones wrote.
class Tour {
 public:
  // The context is held by reference and must outlive the tour.
  explicit Tour(Context& context) : context_(context) {}

  void section(const char* title) { context_.say("\n{}\n", title); }
  // An empty sent is printed as a dash to keep the columns readable, but the JSON step keeps the
  // empty string.
  void step(const char* call, const std::string& sent, const std::string& got) {
    context_.say("  {:<22} sent {:<26} got {}\n", call, sent.empty() ? "-" : sent, got);
    steps_.push_back({{"call", call}, {"sent", sent}, {"got", got}});
  }
  void run(Adapter& a);
  nlohmann::json& steps() { return steps_; }

 private:
  Context& context_;
  nlohmann::json steps_ = nlohmann::json::array();
};

// Steps are printed as they complete, so if a call throws, the output shows how far the run came;
// the later calls, the closing reset among them, are then not made.
void Tour::run(Adapter& a) {
  const uint32_t timeout = context_.options.timeout_ms;
  section("Versions");
  step("Zorbelt_GetVersion", "type 0", text_or_hex(a.version(VersionType::Library)));
  step("Zorbelt_GetVersion", "type 1", text_or_hex(a.version(VersionType::Driver)));
  step("Zorbelt_GetVersion", "type 2", text_or_hex(a.version(VersionType::Firmware2)));
  step("Zorbelt_GetVersion", "type 3", text_or_hex(a.version(VersionType::Firmware3)));

  section("SPI settings and the flash on the SPI bus");
  SPIConfig spi{};
  // Fills the record with 01, 02 and so on up to 0C, a pattern in which a lost or shifted byte
  // shows in the read-back below.
  std::iota(std::begin(spi.bytes), std::end(spi.bytes), uint8_t{1});
  a.set_spi_config(spi);
  step("Zorbelt_SPISetConfig", to_hex(spi.bytes), "written");
  step("Zorbelt_SPIGetConfig", "", to_hex(a.spi_config().bytes));
  SpiNor nor(a, timeout);
  step("Zorbelt_SPIRead", "9F, 3 bytes", fmt::format("JEDEC ID {}", to_hex(nor.jedec_id())));
  // Must come before the program step: programming NOR flash can only turn 1 bits into 0, and the
  // erase sets the sector to all ones.
  nor.erase(0x20, 0, std::chrono::milliseconds(2000));
  step("Zorbelt_SPIWrite", "06, then 20 00 00 00", "sector 0 erased");
  // Written as single characters so that the array has no terminating zero: its size is 12, the
  // count named in the steps below.
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'f', 'l', 'a', 's', 'h'};
  nor.program(0, hello);
  step("Zorbelt_SPIWrite", "06, then 02 00 00 00 + 12 bytes", "page programmed");
  uint8_t back[sizeof hello] = {};
  nor.read(0, back);
  step("Zorbelt_SPIRead", "03 00 00 00, 12 bytes", text_or_hex(back));
  // One command byte and three fillers: the ID bytes come back while the fillers go out, so they
  // are the last three of the four received.
  const uint8_t exchange[] = {0x9F, 0x00, 0x00, 0x00};
  step("Zorbelt_SPITransfer", to_hex(exchange), to_hex(a.spi_transfer(exchange, timeout)));

  section("GPIO");
  a.set_gpio_config(0x0000000F);
  step("Zorbelt_GPIOSetConfig", "0x0000000F", "written");
  step("Zorbelt_GPIOGetConfig", "", fmt::format("0x{:08X}", a.gpio_config()));
  a.gpio_write(0x05, 0xA5);
  step("Zorbelt_GPIOWrite", "05 A5", "written");
  step("Zorbelt_GPIORead", "", fmt::format("0x{:02X}", a.gpio_read()));

  section("On-board buffer");
  const uint8_t block[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  a.buffer_write(0x0100, block, timeout);
  step("Zorbelt_BuffWrite", fmt::format("0x0100: {}", to_hex(block)), "written");
  // Reads the same eight bytes at the same address as the write above, so the two steps should
  // show the same hex.
  step("Zorbelt_BuffRead", "0x0100, 8 bytes", to_hex(a.buffer_read(0x0100, 8, timeout)));

  section("Trigger and capture FIFO");
  TrigConfig trig{};
  // Counts from 0 over 56 bytes, so the last byte is 55, or 37 in hex, as the step's text says.
  std::iota(std::begin(trig.bytes), std::end(trig.bytes), uint8_t{0});
  a.set_trigger_config(trig);
  step("Zorbelt_TrigSetConfig", "00 01 02 .. 37", "written");
  const TrigConfig got = a.trigger_config();
  // Shows just the first three bytes and the last one, enough to compare with the pattern sent.
  step("Zorbelt_TrigGetConfig", "",
       fmt::format("{} .. {}", to_hex(std::span(got.bytes).first(3)),
                   to_hex(std::span(got.bytes).last(1))));
  // Emptied before the trigger goes on, so that older captures are not counted among the bytes
  // read below.
  a.init_fifo();
  step("Zorbelt_InitFIFO", "", "emptied");
  a.enable_trigger(true);
  step("Zorbelt_EnableTrig", "on", "written");
  a.gpio_write(0x0A, 0x5A);  // an input change while the trigger is on makes a capture
  step("Zorbelt_GPIOWrite", "0A 5A", "inputs changed");
  const uint32_t left = a.fifo_left();
  step("Zorbelt_GetFIFOLeft", "", fmt::format("{} bytes waiting", left));
  // With nothing reported waiting it still asks for up to 64 bytes, so the read call is shown in
  // either case; the step's text repeats the same choice.
  const std::vector<uint8_t> captured = a.read_fifo(left == 0 ? 64 : left);
  step("Zorbelt_ReadFIFO", fmt::format("up to {} bytes", left == 0 ? 64 : left),
       captured.empty()
           ? "nothing"
           : to_hex(std::span(captured).first(std::min<std::size_t>(captured.size(), 8))) +
                 (captured.size() > 8 ? " .." : ""));
  a.enable_trigger(false);
  step("Zorbelt_EnableTrig", "off", "written");

  section("Device");
  a.reset();
  step("Zorbelt_ResetDevice", "", "reset");
}

}  // namespace

void add_tour(CLI::App& app, Context& context) {
  static std::string chosen;
  static bool confirmed = false;
  CLI::App* command = app.add_subcommand(
      "tour", "A guided run over every family of calls, on a simulated adapter it plugs");
  command->add_option("--adapter", chosen,
                      "Run on this adapter instead: it erases and programs flash sector 0, changes "
                      "the SPI, GPIO and trigger settings and the buffer, and resets the adapter");
  command->add_flag("--yes", confirmed, "Confirm --adapter");
  command->callback([&context] {
    // These options select adapters too, and the tour sets options.serial itself further down, so
    // they are refused rather than overridden.
    if (context.options.serial || !context.options.serials.empty() || context.options.all ||
        context.options.index)
      throw UsageError(
          "the tour takes no -s or -i: it plugs its own adapter, or give "
          "--adapter SERIAL --yes");
    // Checked before begin and before anything is opened, so an unconfirmed run leaves the named
    // adapter untouched.
    if (!chosen.empty() && !confirmed)
      throw UsageError(fmt::format(
          "the tour would erase and program flash sector 0 of {}, change its SPI, GPIO and "
          "trigger settings and its buffer, and reset it; add --yes to go ahead",
          chosen));
    if (chosen.empty() && confirmed) throw UsageError("--yes confirms --adapter SERIAL");
    context.begin();
    // Declared outside the block that opens the adapter, so the simulated adapter outlives the
    // handle opened on it. It stays null when an adapter was named.
    std::unique_ptr<SimulatedAdapter> simulated;
    if (chosen.empty()) {
      std::string why;
      // A serial no adapter present has, so the tour never meets another one.
      for (int n = 1; n <= 9 && !simulated; ++n) {
        // Tries TOUR0001 to TOUR0009, listing the adapters afresh for each candidate.
        const std::string serial = fmt::format("TOUR000{}", n);
        const std::vector<AdapterInfo> present = adapters();
        if (std::any_of(present.begin(), present.end(),
                        [&](const AdapterInfo& a) { return a.serial == serial; }))
          continue;
        simulated = plug_simulated_adapter(serial, &why);
        // A serial in use moves on to the next one, but a failed plug ends the search, leaving its
        // reason in why.
        if (!simulated) break;
      }
      if (!simulated)
        throw UsageError("the tour runs on a simulated adapter, and " +
                         (why.empty() ? std::string("every tour serial is in use") : why) +
                         "; to run it on an adapter of yours give --adapter SERIAL --yes");
      context.say("plugged simulated adapter {} for the tour\n", simulated->serial());
    }
    context.options.serial = simulated ? simulated->serial() : chosen;
    Tour tour(context);
    tour.section("Adapters");
    for (const AdapterInfo& info : adapters())
      tour.step("Zorbelt_GetSerialNo", fmt::format("slot {}", info.index),
                fmt::format("{} (state {})", info.serial, static_cast<int>(info.state)));
    {
      Adapter adapter = context.open_adapter();
      tour.step("Zorbelt_OpenDevice", "", fmt::format("slot {}", adapter.index()));
      tour.run(adapter);
      // Read before the close, because the step after it still names the slot.
      const DeviceIndex index = adapter.index();
      adapter.close();
      tour.step("Zorbelt_CloseDevice", fmt::format("slot {}", index), "closed");
      context.say("\n(dfu is left out: the adapter would leave the bus)\n");
    }
    context.doc()["steps"] = tour.steps();
    context.doc()["simulated"] = simulated != nullptr;
    context.doc()["adapter"] = *context.options.serial;
  });
}

}  // namespace zorbelt::cli
