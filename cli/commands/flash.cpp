// zorbelt flash: a 25-series SPI NOR flash on the adapter's SPI bus, its size and erases read
// from the chip. A write keeps every byte outside its range: what the erases it needs would take
// with them is read first and written back.
#include <fmt/format.h>

#include <algorithm>

#include "../data_output.h"
#include "../errors.h"
#include "../files.h"
#include "../flash_geometry.h"
#include "../flash_plan.h"
#include "../flash_rescue.h"
#include "../flash_work.h"
#include "../gang/gang.h"
#include "../hex.h"
#include "../interrupt.h"
#include "../progress.h"
#include "../spi_nor.h"
#include "commands.h"

namespace zorbelt::cli {
namespace {

using std::chrono::milliseconds;

// A failed verify lists this many differing ranges (--all-ranges: every one).
constexpr std::size_t kListedRanges = 16;

// Empty text means address 0, which is how a read without ADDR starts at the beginning of the
// chip. The highest address accepted is one below the limit, so at least one byte can always
// follow it.
uint32_t flash_address(const std::string& text) {
  return static_cast<uint32_t>(
      parse_number(text.empty() ? "0" : text, kFlashAddressLimit - 1, "ADDR"));
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 65536 becomes "64
// KiB", 1049600 becomes "1025 KiB" and 1500 stays "1500 bytes".
std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

// Before any request: the range must lie inside the 3-byte address space.
void check_range(uint32_t address, uint64_t length) {
  if (length == 0) throw UsageError("LEN: 0 bytes is no work");
  // The sum is 64 bits wide and cannot wrap. A range that ends exactly at the limit is accepted,
  // such as the last address with 1 byte.
  if (address + length > kFlashAddressLimit)
    throw UsageError(fmt::format(
        "0x{:06X} + {} bytes runs past the 16 MiB a 3-byte address reaches", address, length));
}

// The part of the chip a 3-byte address reaches.
uint64_t reachable(const FlashGeometry& g) {
  // On a 32 MiB chip this gives 16 MiB, so ranges in the upper half are refused by check_fits.
  return std::min<uint64_t>(g.size, kFlashAddressLimit);
}

// Once the chip has told its size: the range must lie on it.
void check_fits(const FlashGeometry& g, uint32_t address, uint64_t length) {
  if (address + length > reachable(g))
    throw UsageError(fmt::format("0x{:06X} + {} bytes runs past the end of the {} flash", address,
                                 length, size_text(reachable(g))));
}

// An opened adapter together with the flash behind it. Members are initialised in the order they
// are declared, and the later ones are built from `adapter` and `nor`, so the order must stay.
// Construction already reads the geometry from the chip and can throw; the commands therefore
// check their arguments before they create one.
struct Flash {
  explicit Flash(Context& context)
      : adapter(context.open_adapter()),
        serial(adapter.serial()),
        nor(adapter, context.options.timeout_ms),
        geometry(read_geometry(nor)) {}
  Adapter adapter;
  std::string serial;
  SpiNor nor;
  FlashGeometry geometry;
};

// How long to wait for an erase: the typical time multiplied by the chip's own factor, but at
// least 2 seconds. With a factor of 10, a typical 45 ms gives 450 ms and is raised to 2000 ms,
// while a typical 1 s gives 10 s.
milliseconds limit_for(const FlashGeometry& g, std::chrono::microseconds typical) {
  return std::max(std::chrono::duration_cast<milliseconds>(typical * g.max_factor),
                  milliseconds(2000));
}

// Runs the erases with a bar that follows the chip's typical times between steps; `sent` counts
// the erases sent to the chip. Returns the seconds they took.
double run_erases(Context& context, Flash& flash, const std::vector<EraseStep>& steps,
                  std::size_t* sent = nullptr) {
  // Sizes and typical times are summed first, because the progress bar needs both totals before
  // the first erase starts.
  uint64_t total = 0;
  std::chrono::microseconds expected{0};
  for (const EraseStep& e : steps) {
    total += e.size;
    expected += e.typical;
  }
  Progress progress(context, "erased", total);
  progress.expect_duration(std::chrono::duration_cast<milliseconds>(expected));
  const ProgressFn tick = [&](uint32_t) { progress.tick(); };
  for (const EraseStep& e : steps) {
    const milliseconds limit = limit_for(flash.geometry, e.typical);
    // Counted before the command goes out, so an erase that throws is included. If the third one
    // fails the count is 3, and the caller treats that unit as possibly wiped too.
    if (sent) ++*sent;
    // A whole-chip erase has its own floor of 400 seconds instead of the 2 seconds from limit_for.
    if (e.chip)
      flash.nor.erase_chip(std::max(limit, milliseconds(400'000)), tick);
    else
      flash.nor.erase(e.opcode, e.address, limit, tick);
    progress.step_done(e.size, e.typical);
  }
  return progress.end();
}

// The bytes a run of erases covers (they follow each other in address order).
FlashRange range_of(const std::vector<EraseStep>& steps) {
  // The list must hold at least one step: front() and back() have no meaning on an empty one.
  const EraseStep& last = steps.back();
  // The end is inclusive, hence the - 1: two 4 KiB steps from 0x1000 give 0x1000..0x2FFF.
  return {steps.front().address, static_cast<uint32_t>(uint64_t{last.address} + last.size - 1)};
}

// The closing line of an erase names the range it erased; no rate: an erase is chip time, not a
// transfer.
void report_erased(Context& context, const FlashRange& erased, double seconds) {
  context.say("erased 0x{:06X}..0x{:06X} ({}) in {:.3f} s\n", erased.first, erased.last,
              size_text(erased.bytes()), seconds);
  nlohmann::json& doc = context.doc();
  doc["erased"] = {{"address", erased.first}, {"bytes", erased.bytes()}};
  doc["bytes"] = erased.bytes();
  doc["seconds"] = seconds;
}

// Fills all of `out` from the flash, starting at `address`. flash_write passes false for
// closing_line on both of its reads, because it ends with one summary line of its own.
void read_with_progress(Context& context, Flash& flash, const char* verb, uint32_t address,
                        std::span<uint8_t> out, bool closing_line) {
  Progress progress(context, verb, out.size());
  flash.nor.read(address, out, [&](uint32_t b) { progress.advance(b); });
  if (closing_line)
    progress.finish();
  else
    progress.end();
}

// Every run of bytes that differs goes in the JSON document; the text says first that the flash
// differs, then lists the first kListedRanges runs (every one with `all`). Throws Failure if
// there is one.
void report_differences(Context& context, uint32_t base, std::span<const uint8_t> expected,
                        std::span<const uint8_t> actual, const std::string& against,
                        bool all = false) {
  nlohmann::json ranges = nlohmann::json::array();
  uint64_t differing = 0;
  // The size serves as "no difference yet", since no valid index can equal it.
  std::size_t first = expected.size();
  for (std::size_t i = 0; i < expected.size();) {
    if (expected[i] == actual[i]) {
      ++i;
      continue;
    }
    // A run goes on until the bytes agree again. With base 0x1000, expected 01 02 03 04 and actual
    // 01 FF FF 04, the run starts at index 1 and is recorded as address 0x1001, 2 bytes. `actual`
    // must be at least as long as `expected`, as only the latter bounds the index.
    const std::size_t start = i;
    while (i < expected.size() && expected[i] != actual[i]) ++i;
    if (first == expected.size()) first = start;
    differing += i - start;
    ranges.push_back({{"address", base + start}, {"bytes", i - start}});
  }
  // Set before the early return, so the JSON document carries the result for a match as well as
  // for a difference.
  context.doc()["match"] = ranges.empty();
  if (ranges.empty()) return;
  context.say("the flash differs from the {} in {} bytes, {} ranges:\n", against, differing,
              ranges.size());
  // The cap affects the text only; the JSON document below receives the full list.
  const std::size_t listed = all ? ranges.size() : std::min(ranges.size(), kListedRanges);
  for (std::size_t r = 0; r < listed; ++r) {
    const uint64_t at = ranges[r]["address"], n = ranges[r]["bytes"];
    context.say("differs 0x{:06X}..0x{:06X} ({} bytes)\n", at, at + n - 1, n);
  }
  if (listed < ranges.size())
    context.say("... and {} more ranges (--all-ranges lists every one)\n", ranges.size() - listed);
  context.doc()["differences"] = ranges;
  context.doc()["first_difference"] = base + first;
  // The exception text becomes the command's error line, so it names the first differing byte with
  // both values and the totals.
  throw Failure(
      fmt::format("differs at 0x{:06X}: flash 0x{:02X}, {} 0x{:02X}; {} bytes differ in {} ranges",
                  base + first, actual[first], against, expected[first], differing, ranges.size()));
}

// An interrupted write: the erases sent so far took bytes outside [at, end) with them, and the
// chip holds them no more. Programs the pages that hold them (the chip finishing its erase first)
// before the tool stops; returns how many bytes around the range those erases covered.
uint64_t write_back_around(Flash& flash, const WritePlan& plan, std::size_t sent, uint32_t base,
                           std::span<const uint8_t> content, uint32_t at, uint64_t end) {
  // Declared first so that it spans the wait and every program call; a stop halfway through would
  // leave erased pages without their old bytes.
  const InterruptsHeld held;
  // Only the erases actually sent count. Units planned but not reached still hold their content.
  const auto erased = std::span(plan.erases).first(sent);
  uint64_t around = 0;
  for (const FlashRange& r : erased_around(erased, at, end)) around += r.bytes();
  // Nothing outside the range was wiped, so there is nothing to restore and no need to wait for
  // the chip.
  if (around == 0) return 0;
  // The last erase sent may still be running, and a NOR flash accepts no program command while
  // busy. Its own typical time sets the limit for the wait.
  flash.nor.wait_while_busy(limit_for(flash.geometry, erased.back().typical));
  const uint32_t page = flash.geometry.page;
  for (const uint32_t p : plan.pages) {
    // A page that reaches even one byte outside the range is kept. With 256-byte pages and a range
    // of 0x1080..0x11FF, page 0x1000 goes on to the next test because of its first 128 bytes,
    // while page 0x1100 ends exactly at `end` and is skipped.
    if (p >= at && p + uint64_t{page} <= end) continue;  // only new bytes: no loss
    // Pages outside the erases sent were not wiped and need no restoring.
    if (std::none_of(erased.begin(), erased.end(), [&](const EraseStep& e) {
          return p >= e.address && p < uint64_t{e.address} + e.size;
        }))
      continue;
    // `content` begins at address `base`, hence the subtraction. A page programmed before the
    // interrupt may be programmed again with the same bytes; this is harmless, as NOR programming
    // only turns 1 bits into 0.
    flash.nor.program(p, content.subspan(p - base, page));
  }
  return around;
}

// A write that failed once its erases had begun: the flash as it was goes to a rescue file (also
// named in the JSON document); returns what the error line adds.
std::string rescue_before(Context& context, const Flash& flash, uint32_t base,
                          std::span<const uint8_t> before, const WritePlan& plan, std::size_t sent,
                          uint32_t at, uint64_t length) {
  // `before` must be the image read before the first erase, starting at `base`; it is the only
  // copy of the bytes those erases took.
  const FlashRescue rescue =
      save_flash_rescue(context.state_directory(), flash.serial, base, before,
                        std::span(plan.erases).first(sent), at, at + length);
  nlohmann::json lost = nlohmann::json::array();
  for (const FlashRange& r : rescue.lost)
    lost.push_back({{"address", r.first}, {"bytes", r.bytes()}});
  context.doc()["may_be_lost"] = lost;
  context.doc()["rescue"] = {
      {"file", rescue.file.string()}, {"address", base}, {"bytes", before.size()}};
  return rescue.text;
}

// The file to program or compare at `at`: no more than a 3-byte address reaches from there.
std::vector<uint8_t> flash_file(const std::string& path, uint32_t at) {
  // `at` is below the limit, so at least 1 byte fits; from 0xFFFF00 it is 256 bytes.
  const uint64_t fits = kFlashAddressLimit - at;
  return read_bytes_to_write(
      path, fits,
      fmt::format(", and 0x{:06X} + {} bytes is as far as a 3-byte address reaches", at, fits));
}

// Works as read, change, write back: it reads the whole erase units around the range, lays the
// file over that image, lets plan_write choose erases and pages, runs them and compares the
// result. The old image stays in memory throughout, so the handlers below can restore or save what
// the erases took.
void flash_write(Context& context, const FlashArgs& args) {
  const uint32_t at = flash_address(args.address);
  const std::vector<uint8_t> data = flash_file(args.file, at);
  // Also refuses an empty file, before the adapter is opened.
  check_range(at, data.size());
  Flash flash(context);
  const FlashGeometry& g = flash.geometry;
  check_fits(g, at, data.size());
  // The clock starts once the chip is known, so the reported time covers reading, erasing,
  // programming and verifying.
  const auto started = std::chrono::steady_clock::now();

  // Whole units of the largest erase around the range: what any erase could touch.
  const uint32_t unit = g.largest_erase().size;
  // Rounds down to a unit, and `last` rounds up. With 64 KiB units, 0x100 bytes at 0x12345 give
  // 0x10000 and 0x20000. `last` is also cut to the reachable end of the chip.
  const uint32_t first = at / unit * unit;
  const auto last = static_cast<uint32_t>(
      std::min<uint64_t>((uint64_t{at} + data.size() + unit - 1) / unit * unit, reachable(g)));
  std::vector<uint8_t> before(last - first);
  read_with_progress(context, flash, "read", first, before, false);
  // Outside the range both images are identical, so pages programmed from `after` put the old
  // neighbours back along with the new data.
  std::vector<uint8_t> after = before;
  std::copy(data.begin(), data.end(), after.begin() + (at - first));

  const WritePlan plan =
      plan_write(g, first, before, after, !args.no_erase, at, uint64_t{at} + data.size());
  // Lives outside the try block because the handlers need to know how far the erases got.
  std::size_t erases_sent = 0;
  try {
    // All erases finish before the first page is programmed; an erase after programming could wipe
    // a page just written.
    if (!plan.erases.empty()) run_erases(context, flash, plan.erases, &erases_sent);
    Progress programming(context, "wrote", uint64_t{plan.pages.size()} * g.page);
    // Page addresses are absolute while `after` starts at `first`, so each offset is the
    // difference of the two.
    for (const uint32_t page : plan.pages)
      flash.nor.program(page, std::span(after).subspan(page - first, g.page),
                        [&](uint32_t b) { programming.advance(b); });
    programming.end();
  } catch (const Interrupted& stopped) {
    // Takes `after`, not `before`: a page on the edge of the range gets its old neighbours and its
    // new bytes in one go.
    const uint64_t around =
        write_back_around(flash, plan, erases_sent, first, after, at, at + data.size());
    if (around == 0) throw;
    // A new exception carries the same signal, so the command still ends as an interrupted one,
    // with a line that mentions the restored bytes.
    throw Interrupted(stopped.signal(),
                      fmt::format("{}; the {} bytes around the range that its erases took are "
                                  "written back",
                                  stopped.done(), around));
  } catch (const Error&) {
    // No erase was sent, so no neighbouring byte was wiped and a rescue file would have nothing to
    // save.
    if (erases_sent == 0) throw;
    // The note travels through the context so that the original Error can be rethrown unchanged;
    // outcome_of_current_exception still needs its export name and cause.
    context.note_after_failure(
        rescue_before(context, flash, first, before, plan, erases_sent, at, data.size()));
    throw;
  } catch (const Failure& failure) {
    if (erases_sent == 0) throw;
    // A Failure is reported by its text alone, so here the rescue note can simply be joined to the
    // message.
    throw Failure(fmt::format(
        "{}; {}", failure.what(),
        rescue_before(context, flash, first, before, plan, erases_sent, at, data.size())));
  }
  // An empty plan changed nothing on the chip, so there is nothing to read back; the summary then
  // says "not verified".
  const bool verify = !args.no_verify && (!plan.erases.empty() || !plan.pages.empty());
  if (verify) {
    // Reads back the whole units rather than just the file's range, so the neighbours that were
    // written back are checked too.
    std::vector<uint8_t> back(after.size());
    read_with_progress(context, flash, "verified", first, back, false);
    // Throws on any difference, so the summary and its JSON fields below are reached only if the
    // contents agree.
    report_differences(context, first, after, back, "written");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Counts only the file's bytes over the time of the whole run: 4096 bytes in 2 s give 2048 bytes
  // per second, however much was erased. The test avoids a division by zero.
  const double rate = seconds > 0 ? static_cast<double>(data.size()) / seconds : 0.0;
  const std::string written_back =
      plan.pages_written_back == 0
          ? ""
          : fmt::format(", {} pages around the range written back", plan.pages_written_back);
  context.say(
      "wrote {} bytes in {:.3f} s ({}): erased {}, programmed {} pages, {} pages already equal, "
      "{} blank pages left blank{}; {}\n",
      data.size(), seconds, rate_of_run(context, rate), size_text(plan.erased_bytes()),
      plan.pages_of_range(), plan.pages_equal, plan.pages_blank, written_back,
      verify ? "verified" : "not verified");
  nlohmann::json& doc = context.doc();
  doc["bytes"] = data.size();
  doc["seconds"] = seconds;
  doc["bytes_per_second"] = rate;
  doc["erased_bytes"] = plan.erased_bytes();
  doc["pages_programmed"] = plan.pages_of_range();
  doc["pages_equal"] = plan.pages_equal;
  doc["pages_blank"] = plan.pages_blank;
  doc["pages_written_back"] = plan.pages_written_back;
  doc["verified"] = verify;
}

void flash_read(Context& context, const FlashArgs& args) {
  const uint32_t at = flash_address(args.address);
  // Stays empty when LEN is left out, because the default depends on the chip's size, which is
  // known only after it is opened.
  std::optional<uint64_t> n;
  if (!args.length.empty()) {
    n = parse_number(args.length, kFlashAddressLimit, "LEN");
    check_range(at, *n);
  }
  const DataOutput output(context, args.output);
  Flash flash(context);
  if (!n) {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge length
    // for an address past the end.
    if (at >= reachable(flash.geometry))
      throw UsageError(fmt::format("ADDR: 0x{:06X} lies past the end of the {} flash", at,
                                   size_text(reachable(flash.geometry))));
    // On a 1 MiB chip, address 0xF0000 leaves 65536 bytes.
    n = reachable(flash.geometry) - at;
  }
  check_fits(flash.geometry, at, *n);
  std::vector<uint8_t> data(static_cast<std::size_t>(*n));  // at most 16 MiB
  Progress progress(context, "read", *n);
  flash.nor.read(at, data, [&](uint32_t b) { progress.advance(b); });
  // The output gets its bytes only after the complete read, so a read that throws hands it no
  // partial data.
  output.write(data);
  progress.finish();
  context.doc()["file"] = args.output;
}

void flash_erase(Context& context, const FlashArgs& args) {
  if (args.chip) {
    if (!args.address.empty() || !args.length.empty())
      throw UsageError("--chip erases the whole chip and takes no ADDR or LEN");
    Flash flash(context);
    const FlashGeometry& g = flash.geometry;
    // run_erases is an argument here and therefore completes before anything is reported. The
    // range shown uses the chip's full size, since a chip erase is not bound by 3-byte addresses.
    report_erased(context, {0, static_cast<uint32_t>(g.size - 1)},
                  run_erases(context, flash,
                             {{0, static_cast<uint32_t>(reachable(g)), true, 0, g.chip_erase}}));
    return;
  }
  if (args.length.empty()) throw UsageError("give ADDR and LEN, or --chip");
  const uint32_t at = flash_address(args.address);
  const uint64_t n = parse_number(args.length, kFlashAddressLimit, "LEN");
  check_range(at, n);
  Flash flash(context);
  check_fits(flash.geometry, at, n);
  // The plan consists of whole erase units and may cover more than was asked; no erase has been
  // sent at this point. With 4 KiB units, 0x1000 bytes at 0x1800 touch 0x1000..0x2FFF, so the
  // command stops below unless --widen is given.
  const std::vector<EraseStep> steps = plan_erase(flash.geometry, at, static_cast<uint32_t>(n));
  const FlashRange erased = range_of(steps);
  // Nothing outside the range asked is lost unless the user says so.
  if ((erased.first != at || erased.bytes() != n) && !args.widen)
    throw UsageError(fmt::format(
        "0x{:06X} + {} bytes is not whole erase units: erasing it takes 0x{:06X}..0x{:06X} "
        "({}); give --widen to erase those, or a range of whole {} units",
        at, n, erased.first, erased.last, size_text(erased.bytes()),
        size_text(flash.geometry.smallest_erase().size)));
  // The erases run while the arguments are evaluated, so the "erased" line appears only if none of
  // them threw.
  report_erased(context, erased, run_erases(context, flash, steps));
}

// Compares only the file's own range and changes nothing on the chip. The file is read and checked
// first, so a bad one is refused without opening the adapter.
void flash_verify(Context& context, const FlashArgs& args) {
  const uint32_t at = flash_address(args.address);
  const std::vector<uint8_t> expected = flash_file(args.file, at);
  check_range(at, expected.size());
  Flash flash(context);
  check_fits(flash.geometry, at, expected.size());
  std::vector<uint8_t> actual(expected.size());
  // The closing line only for a match: a failed verify says so first.
  Progress progress(context, "verified", actual.size());
  flash.nor.read(at, actual, [&](uint32_t b) { progress.advance(b); });
  // Ends the bar before report_differences starts to list ranges.
  progress.end();
  report_differences(context, at, expected, actual, "file", args.all_ranges);
  progress.finish();
  context.say("flash matches {}\n", args.file);
}

// One adapter, or each of several at once.
void run_flash(Context& context, FlashWork work, const FlashArgs& args) {
  if (context.several_adapters())
    run_gang(context, work, args);
  else
    run_flash_work(context, work, args);
}

}  // namespace

// The switch has no default; the empty string after it is for a value outside the four
// enumerators.
const char* flash_work_name(FlashWork work) {
  switch (work) {
    case FlashWork::Read:
      return "read";
    case FlashWork::Write:
      return "write";
    case FlashWork::Erase:
      return "erase";
    case FlashWork::Verify:
      return "verify";
  }
  return "";
}

// Runs one piece of work on a single adapter. It does not look at several_adapters(); run_flash
// makes that choice beforehand.
void run_flash_work(Context& context, FlashWork work, const FlashArgs& args) {
  switch (work) {
    case FlashWork::Read:
      return flash_read(context, args);
    case FlashWork::Write:
      return flash_write(context, args);
    case FlashWork::Erase:
      return flash_erase(context, args);
    case FlashWork::Verify:
      return flash_verify(context, args);
  }
}

void add_flash(CLI::App& app, Context& context) {
  // One set of arguments serves all four subcommands, which works because require_subcommand(1)
  // lets just one of them run. Being static, it outlives this function and the callbacks use it
  // without capturing it.
  static thread_local FlashArgs args;
  args = {};  // afresh for each build: the console builds commands per request
  CLI::App* group = app.add_subcommand("flash", "A 25-series SPI NOR flash on the SPI bus");
  group->require_subcommand(1);

  group->add_subcommand("id", "Read the JEDEC ID and the chip's size and erases")
      ->callback([&context] {
        Adapter adapter = context.open_adapter();
        SpiNor nor(adapter, context.options.timeout_ms);
        const std::array<uint8_t, 3> id = nor.jedec_id();
        const FlashGeometry g = read_geometry(nor);
        std::string erases;
        // Joins the sizes with commas, for example "4 KiB, 64 KiB".
        for (const EraseType& e : g.erases)
          erases += (erases.empty() ? "" : ", ") + size_text(e.size);
        context.say(
            "JEDEC ID {} (maker 0x{:02X}, type 0x{:02X}): {} bytes ({}, from {}); "
            "erases of {}; {}-byte pages\n",
            to_hex(id), id[0], id[1], g.size, size_text(g.size), g.source, erases, g.page);
        nlohmann::json& doc = context.doc();
        doc["jedec_id"] = to_hex(id);
        // The chip's full size, even where it exceeds what the other subcommands can reach.
        doc["size"] = g.size;
        doc["size_from"] = g.source;
        doc["page"] = g.page;
        doc["erase_sizes"] = nlohmann::json::array();
        for (const EraseType& e : g.erases) doc["erase_sizes"].push_back(e.size);
      });

  CLI::App* read = group->add_subcommand("read", "Read LEN bytes at ADDR (to the chip's end)");
  read->add_option("ADDR", args.address, "Flash address (default 0)");
  read->add_option("LEN", args.length, "Bytes (default: the rest of the chip)");
  read->add_option("-o,--output", args.output,
                   "The file to write (-: stdout; with several adapters a name holding {serial})")
      ->required();
  read->callback([&context] { run_flash(context, FlashWork::Read, args); });

  CLI::App* write = group->add_subcommand(
      "write", "Program a file at ADDR, keeping every byte around it, and verify it");
  // Required here, although flash_address would take a missing address as 0: a write must name its
  // target.
  write->add_option("ADDR", args.address, "Flash address")->required();
  write->add_option("--file", args.file, "The file to program")->required();
  write->add_flag("--no-erase", args.no_erase, "The range is erased already: program only");
  write->add_flag("--no-verify", args.no_verify, "Do not read the flash back afterwards");
  write->callback([&context] { run_flash(context, FlashWork::Write, args); });

  CLI::App* erase =
      group->add_subcommand("erase", "Erase a range of whole erase units, or the chip");
  // ADDR and LEN are optional to the parser because --chip goes without them; flash_erase checks
  // which combination was given.
  erase->add_option("ADDR", args.address, "Flash address");
  erase->add_option("LEN", args.length, "Bytes (whole units: 4 KiB sectors, 64 KiB blocks)");
  erase->add_flag("--chip", args.chip, "Erase the whole chip");
  erase->add_flag("--widen", args.widen,
                  "A range that is not whole units: erase the whole units it touches");
  erase->callback([&context] { run_flash(context, FlashWork::Erase, args); });

  CLI::App* verify = group->add_subcommand("verify", "Compare the flash at ADDR with a file");
  verify->add_option("ADDR", args.address, "Flash address")->required();
  verify->add_option("--file", args.file, "The file to compare with")->required();
  // Affects only the text listing; the JSON document holds every range either way.
  verify->add_flag("--all-ranges", args.all_ranges,
                   "List every differing range (else the first 16)");
  verify->callback([&context] { run_flash(context, FlashWork::Verify, args); });
}

}  // namespace zorbelt::cli
