/*
 * Builds a node's window-object state from its controller configuration and assembles the four
 * TPDO frames from it. The constructor copies the tester items, logbook, accelerator, RAM and
 * EEPROM, and packs each configured TPDO mapping into 32-bit mapping words. TpdoFrame reads those
 * words back through MappedValue, which looks in RAM, then among the tester items, then in the
 * object dictionary. AddWindowObjectHandlers adds the diagnostic handlers ahead of the TPDO ones.
 */
#include "sim/window_objects.h"

#include <algorithm>

namespace sim {

// The handler sets of the two object files.
void AddDiagnosticObjectHandlers(std::vector<std::unique_ptr<SdoHandler>>& handlers,
                                 const std::shared_ptr<WindowObjectsState>& state);
void AddTpdoObjectHandlers(std::vector<std::unique_ptr<SdoHandler>>& handlers,
                           const std::shared_ptr<WindowObjectsState>& state);

namespace {

// Index goes in bits 16-31, sub-index in bits 8-15 and the bit length in the low 7 bits; bit 7
// marks a RAM cell, whose sub-index is left 0. For example, 0x3250.3:16 gives 0x32500310 and
// ram:0x1234:16 gives 0x12340090.
std::uint32_t EntryWord(const TpdoEntryConfig& e) {
  return static_cast<std::uint32_t>(e.bits | (e.ram ? 0x80 : 0)) | static_cast<std::uint32_t>(e.ram ? 0 : e.sub) << 8 |
         static_cast<std::uint32_t>(e.index) << 16;
}

}  // namespace

WindowObjectsState::WindowObjectsState(const ControllerConfig& config) {
  const WindowObjects& w = config.windowObjects;
  items = w.testerItems;
  for (const TesterItemConfig& item : items) itemValues.push_back(item.value);
  logbook = w.logbook;
  accelerator = w.accelerator;
  savedLimits = accelerator.limits;
  ram = w.ram;
  eeprom = w.eeprom;
  for (std::size_t n = 0; n < 4; ++n) {
    const TpdoConfig& c = w.tpdos[n];
    TpdoState& t = tpdos[n];
    // A zero COB-ID takes the default; for node code 5, TPDO1 gets 0x185 and TPDO4 gets 0x485.
    t.cobId = c.cobId ? c.cobId : static_cast<std::uint32_t>(0x180 + 0x100 * n + config.NodeCode());
    t.valid = c.valid;
    t.transType = c.transType;
    t.inhibit = c.inhibit;
    t.eventTimer = c.eventTimer;
    t.highest = c.highest;
    // The mapping is cut to the 64 slots of entries; the config reader already limits the total to
    // 64 bits with at least one bit per entry.
    t.count = static_cast<std::uint8_t>(std::min<std::size_t>(c.mapping.size(), 64));
    for (std::size_t i = 0; i < t.count; ++i) t.entries[i] = EntryWord(c.mapping[i]);
    // The first event-timer send falls one event timer after construction; with a timer of 0 it
    // falls at construction time itself.
    t.nextDue = Clock::now() + std::chrono::milliseconds(t.eventTimer);
  }
}

const TesterItemConfig* WindowObjectsState::Item(std::uint16_t index, std::size_t* position) const {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].index != index) continue;
    if (position) *position = i;
    return &items[i];
  }
  return nullptr;
}

std::uint16_t WindowObjectsState::RamWord(std::uint16_t address) const {
  const auto it = ram.find(address);
  return it == ram.end() ? 0 : it->second;
}

std::uint32_t WindowObjectsState::ItemValue(std::size_t position, Clock::time_point now) const {
  const TesterItemConfig& item = items[position];
  // An item without a wave returns its stored value; an item with a wave is computed from the time
  // since `started`.
  if (!item.wave) return itemValues[position];
  return WaveValue(*item.wave, std::chrono::duration_cast<std::chrono::milliseconds>(now - started));
}

// Bit 7 selects a RAM word, otherwise a tester item with that index (its sub-index ignored), then
// a numeric dictionary entry; a text entry or a missing object gives 0.
std::uint32_t WindowObjectsState::MappedValue(NodeContext& node, std::uint32_t entry) const {
  const auto index = static_cast<std::uint16_t>(entry >> 16);
  const auto sub = static_cast<std::uint8_t>(entry >> 8);
  if (entry & 0x80) return RamWord(index);
  std::size_t position = 0;
  if (Item(index, &position)) return ItemValue(position, Clock::now());
  if (const ObjectEntry* object = node.Dictionary().Find(index, sub); object && !object->text) return object->value;
  return 0;
}

CanFrame WindowObjectsState::TpdoFrame(NodeContext& node, int n) const {
  const TpdoState& t = tpdos[static_cast<std::size_t>(n)];
  CanFrame frame;
  frame.identifier = t.cobId & 0x7FF;
  std::size_t at = 0;
  for (std::size_t i = 0; i < t.count; ++i) {
    // Lengths are in bits, so 16 bits give 2 bytes and an entry under 8 bits adds no bytes.
    const std::uint32_t bytes = (t.entries[i] & 0x7F) / 8;
    const std::uint32_t value = MappedValue(node, t.entries[i]);
    // Only four bytes of the 32-bit value exist, so bytes beyond the fourth are 0; writing stops
    // once the frame holds 8 bytes.
    for (std::uint32_t b = 0; b < bytes && at < 8; ++b, ++at)
      frame.data[at] = b < 4 ? static_cast<std::uint8_t>(value >> (8 * b)) : 0;
  }
  frame.length = static_cast<std::uint8_t>(at);
  return frame;
}

void AddWindowObjectHandlers(std::vector<std::unique_ptr<SdoHandler>>& handlers,
                             const std::shared_ptr<WindowObjectsState>& state) {
  AddDiagnosticObjectHandlers(handlers, state);
  AddTpdoObjectHandlers(handlers, state);
}

}  // namespace sim
