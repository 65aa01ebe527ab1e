// The controller side of the PC's diagnostics and tuning windows: the tester
// item list and values, the alarm logbook, the accelerator range, the RAM
// and EEPROM cells, the access command the PC sends after a refused logbook
// field, and the tuning objects 0x3110/0x3111.

#include <algorithm>
#include <cstring>

#include "sim/window_objects.h"

namespace sim {

namespace {

// Places a two-digit object number in the family's block: 0x11 becomes 0x3211 in the new family
// and 0x6011 in the older one.
std::uint16_t ObjectOfFamily(const NodeContext& node, std::uint8_t nn) {
  return static_cast<std::uint16_t>((node.Config().NewFamily() ? 0x3200 : 0x6000) | nn);
}

// Access counts as missing only when the config requires it and the current session holds no
// granted level (a negative level).
bool AccessMissing(NodeContext& node) { return node.Config().accessRequired && node.CurrentSession().grantedLevel < 0; }

// Handlers call this only after recognising their object. A locked node therefore refuses that
// object with kLocalControl instead of passing it on.
std::optional<SdoAnswer> LockedAnswer(NodeContext& node) {
  if (AccessMissing(node)) return SdoAnswer::MakeAbort(abort_code::kLocalControl);
  return std::nullopt;
}

// The five-character array holds four letters and a terminator; only the four letters are
// compared, against data bytes 4-7. A frame shorter than 8 bytes never matches.
bool Says(const SdoRequest& r, const char (&word)[5]) {
  return r.length >= 8 && std::memcmp(r.data.data() + 4, word, 4) == 0;
}

// Every handler built from one WindowObjectsState pointer shares that state. A logbook selection
// or RAM address written through one request is therefore seen by later requests.
class StateHandler : public SdoHandler {
 public:
  explicit StateHandler(std::shared_ptr<WindowObjectsState> state) : state_(std::move(state)) {}

 protected:
  std::shared_ptr<WindowObjectsState> state_;
};

// Item count and descriptors (0x3211 / 0x6011, extended 0x6023) and the
// items' own objects.
class TesterObjects final : public StateHandler {
 public:
  using StateHandler::StateHandler;
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    WindowObjectsState& s = *state_;
    const bool list = r.index == ObjectOfFamily(node, 0x11);
    const bool extended = !node.Config().NewFamily() && r.index == 0x6023;
    std::size_t position = 0;
    // Item resolves an index to a tester item and its place in the list. That place also picks the
    // stored value and the default name.
    const TesterItemConfig* item = s.Item(r.index, &position);
    if (!list && !extended && !item) return std::nullopt;
    // The lock check comes before the direction check, so a locked node answers writes with
    // kLocalControl too.
    if (auto locked = LockedAnswer(node)) return locked;
    if (!r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    if (list || extended) {
      // The zero_counts fault hides every item: sub 0 reads 0 and every descriptor sub-index
      // aborts.
      const std::size_t count = node.Faults().zeroCounts ? 0 : s.items.size();
      if (r.sub == 0) return SdoAnswer::MakeValue(static_cast<std::uint32_t>(count), 1);
      // Sub N (counted from 1) describes item N-1. With three items, subs 1-3 answer and sub 4
      // aborts.
      if (r.sub > count) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
      const TesterItemConfig& d = s.items[r.sub - 1u];
      // The extended list gives 1 for a visible item and 0 for a hidden one; the plain list gives
      // the item's code. With index 0x2101 and code 5, the plain descriptor is 0x00052101.
      const std::uint32_t flags = extended ? (d.hidden ? 0u : 1u) : d.code;
      return SdoAnswer::MakeValue(d.index | flags << 16);
    }
    // The value lives at sub 3 in the new family and at sub 0 in the older one.
    const std::uint8_t valueSub = node.Config().NewFamily() ? 3 : 0;
    if (r.sub == valueSub) {
      // Every read sees the value move on (a wave moves with time instead).
      const std::uint32_t value = s.ItemValue(position, Clock::now());
      // The value is stored plus step after each read, so a step of 0 leaves it unchanged.
      s.itemValues[position] = value + item->step;
      return SdoAnswer::MakeValue(value);
    }
    switch (r.sub) {
      case 1:
        // The class is in byte 0 and the unit in byte 1; the scale starts at bit 16.
        return SdoAnswer::MakeValue(static_cast<std::uint32_t>(item->itemClass | item->unit << 8 | item->scale << 16));
      // An unnamed third item is called "ITEM 3".
      case 2: return SdoAnswer::MakeText(item->name.empty() ? "ITEM " + std::to_string(position + 1) : item->name);
      case 6: return SdoAnswer::MakeValue(item->configuration);
      default: return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    }
  }
};

// 0x2200: count (sub 6, or 0 in the older family), selected entry (1), its
// code (2), repetitions (3), temperature (4), hour (5); writing the count
// sub-index clears the logbook.
class Logbook final : public StateHandler {
 public:
  using StateHandler::StateHandler;
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != 0x2200) return std::nullopt;
    if (auto locked = LockedAnswer(node)) return locked;
    WindowObjectsState& s = *state_;
    // In the older family the count sub-index is 0, so writing sub 0 clears the logbook there.
    const std::uint8_t countSub = node.Config().NewFamily() ? 6 : 0;
    if (!r.IsUpload()) {
      if (r.sub == 1) {
        // Only data byte 4 is taken, so a selection runs from 0 to 255.
        s.logbookSelected = r.data[4];
        return SdoAnswer::MakeConfirm();
      }
      if (r.sub == countSub) {
        s.logbook.clear();
        return SdoAnswer::MakeConfirm();
      }
      return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    }
    if (r.sub == countSub) {
      // The count is capped at 255 because it goes out as one byte. zero_counts reports 0 but
      // keeps the entries.
      const std::size_t count = node.Faults().zeroCounts ? 0 : std::min<std::size_t>(s.logbook.size(), 255);
      return SdoAnswer::MakeValue(static_cast<std::uint32_t>(count), 1);
    }
    if (r.sub == 1) return SdoAnswer::MakeValue(s.logbookSelected, 1);
    if (r.sub < 2 || r.sub > 5) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    LogbookEntryConfig entry;
    // The selection is counted from 1: a selection of 2 reads logbook[1]. A selection of 0 or one
    // past the end reads a default-constructed entry.
    if (s.logbookSelected >= 1 && s.logbookSelected <= s.logbook.size()) entry = s.logbook[s.logbookSelected - 1u];
    switch (r.sub) {
      // The code is carried in the upper 16 bits.
      case 2: return SdoAnswer::MakeValue(static_cast<std::uint32_t>(entry.code) << 16);
      case 3: return SdoAnswer::MakeValue(entry.repetitions, 2);
      // Only the temperature's low byte is sent.
      case 4: return SdoAnswer::MakeValue(static_cast<std::uint8_t>(entry.temperature), 1);
      // Sub 5 (the hour) is the only case left by this point.
      default: return SdoAnswer::MakeValue(entry.hour, 2);
    }
  }
};

// 0x3212 / 0x6012: status (2: word, state, step), limits (3), commands (1:
// "load" starts an acquisition, "save" stores it, zeros leave it).
class Accelerator final : public StateHandler {
 public:
  using StateHandler::StateHandler;
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != ObjectOfFamily(node, 0x12)) return std::nullopt;
    if (auto locked = LockedAnswer(node)) return locked;
    WindowObjectsState& s = *state_;
    AcceleratorConfig& a = s.accelerator;
    if (r.IsUpload()) {
      // The limits read at any time, whether or not an acquisition is running.
      if (r.sub == 3) return SdoAnswer::MakeValue(Limits(a.limits));
      if (r.sub != 2) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
      // Each status read during an acquisition moves it one step before the status is reported.
      if (s.acquiring) Acquire(s);
      // Bit 8 is set while acquiring. The state is in bits 16-23 and the step in bits 24-31.
      const std::uint32_t status = s.acquiring ? 0x0100 : 0;
      return SdoAnswer::MakeValue(status | static_cast<std::uint32_t>(a.state) << 16 |
                                  static_cast<std::uint32_t>(s.acquisitionStep) << 24);
    }
    if (r.sub != 1) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    // While the state is 0, every command is refused, even before the command word is looked at.
    if (a.state == 0) return SdoAnswer::MakeAbort(abort_code::kNotTransferred);
    if (Says(r, "load")) {
      s.acquiring = true;
      s.acquisitionStep = 0;
      // Load clears the limits, so the following status reads raise them from zero toward the
      // acquired range.
      a.limits = {};
    } else if (Says(r, "save")) {
      // The refusal comes before anything is stored, so the saved limits and the acquisition are
      // untouched.
      if (node.Faults().refuseVaccSave) return SdoAnswer::MakeAbort(abort_code::kNotTransferred);
      s.savedLimits = a.limits;
      s.acquiring = false;
    } else {
      // Any other word, such as zeros, restores the last saved limits and ends the acquisition.
      a.limits = s.savedLimits;
      s.acquiring = false;
    }
    // After a save or a leave the step returns to 0; after a load it is already 0.
    s.acquisitionStep = s.acquiring ? s.acquisitionStep : 0;
    return SdoAnswer::MakeConfirm();
  }

 private:
  static std::uint32_t Limits(const std::array<std::uint8_t, 4>& l) {
    // The last byte is widened to 32 bits first, so a value of 0x80 or more does not shift into an
    // int's sign bit.
    return static_cast<std::uint32_t>(l[0] | l[1] << 8 | l[2] << 16) | static_cast<std::uint32_t>(l[3]) << 24;
  }
  // Each status read moves one direction a step toward the acquired range:
  // forward on step 1, backward on step 2.
  static void Acquire(WindowObjectsState& s) {
    // The step alternates 1, 2, 1, 2; from 0 it goes to 1.
    s.acquisitionStep = s.acquisitionStep == 1 ? 2 : 1;
    // Step 1 works on limits 0 and 1, and step 2 on limits 2 and 3.
    const std::size_t base = s.acquisitionStep == 1 ? 0 : 2;
    for (std::size_t i = base; i < base + 2; ++i) {
      std::uint8_t& limit = s.accelerator.limits[i];
      const std::uint8_t target = s.accelerator.acquired[i];
      // A limit rises by at most 10 and stops at its target; a limit above the target drops
      // straight to it. With a target of 25, one direction reads 10, 20, then 25 on every other
      // status read.
      limit = limit < target ? static_cast<std::uint8_t>(std::min<int>(limit + 10, target)) : target;
    }
  }
};

// 0x3205 / 0x6005: the two RAM addresses (1) and their values (2).
class RamCells final : public StateHandler {
 public:
  using StateHandler::StateHandler;
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != ObjectOfFamily(node, 0x05)) return std::nullopt;
    if (auto locked = LockedAnswer(node)) return locked;
    WindowObjectsState& s = *state_;
    // Data bytes 6 and 7 (little-endian) are the second address on a sub-1 write and the second
    // value on a sub-2 write.
    const auto second = static_cast<std::uint16_t>(r.data[6] | r.data[7] << 8);
    // A sub-1 upload falls through to the sub-index abort below.
    if (r.sub == 1 && !r.IsUpload()) {
      s.ramAddress = {r.Word4(), second};
      return SdoAnswer::MakeConfirm();
    }
    if (r.sub != 2) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    // The first address's word fills the low half of the answer and the second address's word
    // fills the high half.
    if (r.IsUpload())
      return SdoAnswer::MakeValue(s.RamWord(s.ramAddress[0]) | static_cast<std::uint32_t>(s.RamWord(s.ramAddress[1])) << 16);
    s.ram[s.ramAddress[0]] = r.Word4();
    // If both addresses are equal, this second write is the one that stays.
    s.ram[s.ramAddress[1]] = second;
    return SdoAnswer::MakeConfirm();
  }
};

// 0x3204 / 0x6004: the EEPROM address (1) and its cell (2).
class EepromCell final : public StateHandler {
 public:
  using StateHandler::StateHandler;
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != ObjectOfFamily(node, 0x04)) return std::nullopt;
    if (auto locked = LockedAnswer(node)) return locked;
    WindowObjectsState& s = *state_;
    if (r.sub == 1 && !r.IsUpload()) {
      s.eepromAddress = r.Word4();
      return SdoAnswer::MakeConfirm();
    }
    if (r.sub != 2) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    if (r.IsUpload()) {
      const auto it = s.eeprom.find(s.eepromAddress);
      // An address never written reads 0xFFFF.
      return SdoAnswer::MakeValue(it == s.eeprom.end() ? 0xFFFF : it->second, 2);
    }
    s.eeprom[s.eepromAddress] = r.Word4();
    return SdoAnswer::MakeConfirm();
  }
};

// 0x3206 / 0x6006 sub 0: what the PC sends after a refused logbook field.
class AccessRequest final : public SdoHandler {
 public:
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != ObjectOfFamily(node, 0x06)) return std::nullopt;
    // Any download is confirmed whatever its sub-index or data, and it changes no state.
    if (r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kWriteOnly);
    return SdoAnswer::MakeConfirm();
  }
};

// 0x3110 / 0x3111 (other than the probes): every sub-index reads a value
// that moves, every download is taken.
class TuningObjects final : public StateHandler {
 public:
  using StateHandler::StateHandler;
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != 0x3110 && r.index != 0x3111) return std::nullopt;
    if (auto locked = LockedAnswer(node)) return locked;
    // Each index and sub-index pair has its own value, keyed as index << 8 | sub, so 0x3110 sub 2
    // is 0x311002.
    std::uint32_t& value = state_->tuning[static_cast<std::uint32_t>(r.index) << 8 | r.sub];
    // Every read first adds one. After a download of 7, the next read returns 8.
    if (r.IsUpload()) return SdoAnswer::MakeValue(++value);
    value = r.Dword4();
    return SdoAnswer::MakeConfirm();
  }
};

}  // namespace

// All the handlers here except AccessRequest share the one state object.
void AddDiagnosticObjectHandlers(std::vector<std::unique_ptr<SdoHandler>>& handlers,
                                 const std::shared_ptr<WindowObjectsState>& state) {
  handlers.push_back(std::make_unique<TesterObjects>(state));
  handlers.push_back(std::make_unique<Logbook>(state));
  handlers.push_back(std::make_unique<Accelerator>(state));
  handlers.push_back(std::make_unique<RamCells>(state));
  handlers.push_back(std::make_unique<EepromCell>(state));
  handlers.push_back(std::make_unique<AccessRequest>());
  handlers.push_back(std::make_unique<TuningObjects>(state));
}

}  // namespace sim
