// Choosing erases and pages for a write from what the flash holds and what it should hold.
#include "flash_plan.h"

#include <algorithm>

namespace zorbelt::cli {
namespace {

using std::chrono::microseconds;

bool blank(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// A program only clears bits: a byte that needs a bit set back needs an erase first.
bool needs_erase(std::span<const uint8_t> old_bytes, std::span<const uint8_t> new_bytes) {
  for (std::size_t i = 0; i < new_bytes.size(); ++i)
    if ((old_bytes[i] & new_bytes[i]) != new_bytes[i]) return true;
  return false;
}

// What one unit (a span of pages) costs and which pages it programs, erased or not.
struct Unit {
  bool must_erase = false;
  uint32_t differing = 0;  // pages that differ (programmed without an erase)
  uint32_t filled = 0;     // pages not blank in the new content (programmed after an erase)
};

Unit survey(const FlashGeometry& g, std::span<const uint8_t> old_bytes,
            std::span<const uint8_t> new_bytes) {
  Unit u;
  for (std::size_t at = 0; at < new_bytes.size(); at += g.page) {
    const auto o = old_bytes.subspan(at, g.page), n = new_bytes.subspan(at, g.page);
    if (!std::equal(o.begin(), o.end(), n.begin())) {
      ++u.differing;
      u.must_erase = u.must_erase || needs_erase(o, n);
    }
    if (!blank(n)) ++u.filled;
  }
  return u;
}

microseconds cost(const FlashGeometry& g, const Unit& u, microseconds erase) {
  return u.must_erase ? erase + g.page_program * u.filled : g.page_program * u.differing;
}

}  // namespace

uint64_t WritePlan::erased_bytes() const {
  uint64_t n = 0;
  for (const EraseStep& e : erases) n += e.size;
  return n;
}

WritePlan plan_write(const FlashGeometry& g, uint32_t base, std::span<const uint8_t> old_bytes,
                     std::span<const uint8_t> new_bytes, bool may_erase, uint32_t at,
                     uint64_t end) {
  WritePlan plan;
  const EraseType& small = g.smallest_erase();
  const EraseType& large = g.largest_erase();
  // Per unit of the largest erase: that erase, or the smaller ones inside it, whichever the
  // chip's own times make cheaper (reprogrammed pages included).
  std::vector<EraseStep> erases;
  microseconds by_units{0};
  uint32_t filled_pages = 0;
  bool any_erase = false;
  for (std::size_t unit = 0; unit < new_bytes.size(); unit += large.size) {
    const auto o = old_bytes.subspan(unit, large.size), n = new_bytes.subspan(unit, large.size);
    const Unit whole = survey(g, o, n);
    filled_pages += whole.filled;
    if (!may_erase || !whole.must_erase) {
      by_units += g.page_program * whole.differing;
      continue;
    }
    any_erase = true;
    std::vector<EraseStep> small_steps;
    microseconds small_cost{0};
    for (std::size_t s = 0; s < large.size; s += small.size) {
      const Unit part = survey(g, o.subspan(s, small.size), n.subspan(s, small.size));
      small_cost += cost(g, part, small.typical);
      if (part.must_erase)
        small_steps.push_back({static_cast<uint32_t>(base + unit + s), small.size, false,
                               small.opcode, small.typical});
    }
    const microseconds large_cost = cost(g, whole, large.typical);
    if (large.size > small.size && large_cost < small_cost) {
      erases.push_back(
          {static_cast<uint32_t>(base + unit), large.size, false, large.opcode, large.typical});
      by_units += large_cost;
    } else {
      erases.insert(erases.end(), small_steps.begin(), small_steps.end());
      by_units += small_cost;
    }
  }
  const bool whole_chip = base == 0 && new_bytes.size() == g.size;
  if (whole_chip && any_erase && g.chip_erase + g.page_program * filled_pages < by_units)
    erases = {{0, static_cast<uint32_t>(g.size), true, 0, g.chip_erase}};
  plan.erases = std::move(erases);

  // Pages: after an erase the blank ones stay as they are; elsewhere the differing ones.
  std::size_t next_erase = 0;
  for (std::size_t offset = 0; offset < new_bytes.size(); offset += g.page) {
    const auto address = static_cast<uint32_t>(base + offset);
    while (next_erase < plan.erases.size() &&
           plan.erases[next_erase].address + uint64_t{plan.erases[next_erase].size} <= address)
      ++next_erase;
    const bool wiped =
        next_erase < plan.erases.size() && address >= plan.erases[next_erase].address;
    const auto o = old_bytes.subspan(offset, g.page), n = new_bytes.subspan(offset, g.page);
    const bool asked = address < end && address + uint64_t{g.page} > at;
    if (wiped ? blank(n) : std::equal(o.begin(), o.end(), n.begin())) {
      if (asked) ++(wiped ? plan.pages_blank : plan.pages_equal);
      continue;
    }
    plan.pages.push_back(address);
    if (!asked) ++plan.pages_written_back;
  }
  return plan;
}

std::vector<EraseStep> plan_erase(const FlashGeometry& g, uint32_t address, uint32_t length) {
  const EraseType& small = g.smallest_erase();
  const uint64_t first = address / small.size * uint64_t{small.size};
  const uint64_t end = (uint64_t{address} + length + small.size - 1) / small.size * small.size;
  if (first == 0 && end >= g.size)
    return {{0, static_cast<uint32_t>(g.size), true, 0, g.chip_erase}};
  std::vector<EraseStep> steps;
  for (uint64_t at = first; at < end;) {
    // The largest erase that starts here and ends inside the range.
    const EraseType* pick = &small;
    for (const EraseType& e : g.erases)
      if (at % e.size == 0 && at + e.size <= end) pick = &e;
    steps.push_back({static_cast<uint32_t>(at), pick->size, false, pick->opcode, pick->typical});
    at += pick->size;
  }
  return steps;
}

}  // namespace zorbelt::cli
