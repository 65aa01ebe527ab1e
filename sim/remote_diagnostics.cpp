/*
 * Answers the remote protocol's diagnostics and memory commands from the node's remoteDiagnostics
 * configuration. Answer dispatches on the first payload byte to helpers, and each helper builds
 * its reply from hex bytes made by Byte. The configuration is only read; what the PC changes
 * (written cells, logbook clears, saved accelerator limits, motor acquisitions) goes into the
 * current session's RemoteDiagnosticsRecord, which later reads prefer over the configuration. The
 * object itself keeps per-item read counters, the forward/backward acquisition turn, the remaining
 * motor polls and the start time for waves; EndSession resets only the turn and the polls.
 */
#include "sim/remote_diagnostics.h"

#include <chrono>
#include <map>

#include "sim/remote_wire.h"

namespace sim {

namespace {

using remote_wire::ArgByte;
using remote_wire::Hex;

// Tester item index 0xFF asks for the item count: the reply is FF followed by the last valid
// index, so three items give FF then 2.
constexpr std::uint8_t kCountQuery = 0xFF;
constexpr std::uint8_t kRamSpace = 0;
constexpr std::uint8_t kEepromSpace = 1;

class RemoteDiagnostics final : public RemoteCommands {
 public:
  std::optional<std::string> Answer(NodeContext& node, const std::string& payload) override {
    const std::optional<RemoteDiagnosticsSim>& sim = node.Config().remoteDiagnostics;
    // Without a diagnostics section every command falls through as not this group's, and the
    // service answers "not available".
    if (!sim || payload.empty()) return std::nullopt;
    RemoteDiagnosticsRecord& record = node.CurrentSession().remote.diagnostics;
    switch (static_cast<std::uint8_t>(payload[0])) {
      case 'P': return TesterItem(*sim, ArgByte(payload, 0));
      case 'Q': return TesterName(*sim, ArgByte(payload, 0));
      case 'R': return TesterValue(*sim, ArgByte(payload, 0));
      case 0x60: return LogbookEntry(*sim, record, ArgByte(payload, 0));
      case 'a': return LogbookName(node, *sim, record, ArgByte(payload, 0));
      case 'b':
        // A single clear is enough: once the count is above zero, Entry treats every logbook entry
        // as absent.
        ++record.logbookClears;
        return Byte(0);
      case 'p': return ReadCell(*sim, record, payload);
      case 'q': return WriteCell(record, payload);
      // Acknowledged with 00; nothing is stored.
      case 'r': return Byte(0);
      case 0x80: return AcceleratorRange(*sim, record);
      case 0x81: return Acquisition(*sim);
      case 0x82: return SaveLimits(*sim, record, payload);
      case 0x83:
        // The next 0x81 starts again with the forward pair.
        acquisitions_ = 0;
        return Byte(0);
      case 0x90: return MotorValue(*sim);
      case 0x91:
        ++record.motorAcquisitions;
        // Starting a motor acquisition loads the configured number of polls, which 0x93 then
        // counts down.
        motorPolls_ = sim->motorSteps;
        return Byte(0);
      case 0x92:
        motorPolls_ = 0;
        return Byte(0);
      // The poll is decremented only while above zero, and the reply is 1 while polls remain after
      // the decrement. With 3 steps the replies are 1, 1, 0, and every later poll is 0.
      case 0x93: return Byte(motorPolls_ > 0 && --motorPolls_ > 0 ? 1 : 0);
      case 0xEC: return LayoutItem(*sim, ArgByte(payload, 0));
      default: return std::nullopt;
    }
  }

  // The read counters in valueReads_ and the wave start time are kept; only the acquisition turn
  // and the motor polls start afresh.
  void EndSession(NodeContext& /*node*/) override {
    acquisitions_ = 0;
    motorPolls_ = 0;
  }

 private:
  // Each reply field is built as its own string and the fields are concatenated by the callers.
  static std::string Byte(std::uint32_t value) {
    std::string data;
    Hex(data, value);
    return data;
  }

  static std::optional<std::string> TesterItem(const RemoteDiagnosticsSim& sim, int index) {
    if (index < 0) return std::nullopt;
    if (index == kCountQuery) {
      if (sim.items.empty()) return std::nullopt;
      // The 0xFF echo lets the PC tell a count reply apart from an item reply.
      return Byte(0xFF) + Byte(static_cast<std::uint32_t>(sim.items.size() - 1));
    }
    if (static_cast<std::size_t>(index) >= sim.items.size()) return std::nullopt;
    const RemoteTesterItem& item = sim.items[static_cast<std::size_t>(index)];
    // The reply holds code, class, unit and the 16-bit scale with its high byte first; the object
    // byte is added only when the item has one.
    std::string data = Byte(item.code) + Byte(item.itemClass) + Byte(item.unit) + Byte(item.scale >> 8) + Byte(item.scale);
    if (item.object) data += Byte(*item.object);
    return data;
  }

  static std::optional<std::string> TesterName(const RemoteDiagnosticsSim& sim, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= sim.items.size()) return std::nullopt;
    const RemoteTesterItem& item = sim.items[static_cast<std::size_t>(index)];
    // An item with no name is reported as "ITEM " plus its index.
    return remote_wire::PackName16(item.name.empty() ? "ITEM " + std::to_string(index) : item.name);
  }

  // The item's value, high byte first; every read moves it on by its step.
  std::optional<std::string> TesterValue(const RemoteDiagnosticsSim& sim, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= sim.items.size()) return std::nullopt;
    const RemoteTesterItem& item = sim.items[static_cast<std::size_t>(index)];
    // operator[] creates the counter at zero on the first read. Counters belong to this object,
    // not to the record.
    std::uint32_t& reads = valueReads_[static_cast<std::size_t>(index)];
    // A wave item follows the elapsed time and leaves its counter alone. Otherwise value 100 with
    // step 5 reads 100, 105, 110, and so on.
    const std::uint32_t value = item.wave ? WaveValue(*item.wave, Elapsed()) : item.value + reads++ * item.step;
    std::string data;
    // Shifts of 8*k run from bytes-1 down to 0, so bytes=2 sends the part shifted by 8 first and
    // then the unshifted part.
    for (int k = item.bytes - 1; k >= 0; --k) Hex(data, value >> (8 * k));
    return data;
  }

  static const RemoteLogbookEntry* Entry(const RemoteDiagnosticsSim& sim, const RemoteDiagnosticsRecord& record,
                                         int number) {
    // Numbers are 1-based. The result is null after any clear, and also for numbers outside the
    // configured entries.
    if (record.logbookClears > 0 || number < 1 || static_cast<std::size_t>(number) > sim.logbook.size()) return nullptr;
    return &sim.logbook[static_cast<std::size_t>(number - 1)];
  }

  static std::optional<std::string> LogbookEntry(const RemoteDiagnosticsSim& sim, const RemoteDiagnosticsRecord& record,
                                                 int number) {
    // Any number from 1 to 50 is valid whatever the number of configured entries. A valid number
    // without an entry gets five zero bytes, and only numbers outside 1-50 are not available.
    if (number < 1 || static_cast<std::size_t>(number) > RemoteDiagnosticsSim::kLogbookEntries) return std::nullopt;
    const RemoteLogbookEntry* e = Entry(sim, record, number);
    if (!e) return Byte(0) + Byte(0) + Byte(0) + Byte(0) + Byte(0);
    // The signed temperature goes out as its two's-complement byte, so -5 is sent as FB; the hour
    // is sent high byte first.
    return Byte(e->code) + Byte(e->repetitions) + Byte(static_cast<std::uint8_t>(e->temperature)) + Byte(e->hour >> 8) +
           Byte(e->hour);
  }

  static std::optional<std::string> LogbookName(NodeContext& node, const RemoteDiagnosticsSim& sim,
                                                const RemoteDiagnosticsRecord& record, int number) {
    const RemoteLogbookEntry* e = Entry(sim, record, number);
    if (!e) return std::nullopt;
    // The alarm text comes from the node's alarmTexts by code, with "ALARM " plus the code as
    // fallback.
    const auto& texts = node.Config().alarmTexts;
    const auto text = texts.find(e->code);
    return remote_wire::PackName16(text != texts.end() ? text->second : "ALARM " + std::to_string(e->code));
  }

  // "p" SS AH AL: d0 says which space answered (0 RAM, 1 EEPROM), then the word.
  static std::optional<std::string> ReadCell(const RemoteDiagnosticsSim& sim, const RemoteDiagnosticsRecord& record,
                                             const std::string& payload) {
    const int space = ArgByte(payload, 0), high = ArgByte(payload, 1), low = ArgByte(payload, 2);
    // A missing space argument is negative and so matches neither space; it is rejected like any
    // other space value.
    if (high < 0 || low < 0 || (space != kRamSpace && space != kEepromSpace)) return std::nullopt;
    const auto address = static_cast<std::uint16_t>(high << 8 | low);
    const auto& written = space == kRamSpace ? record.ram : record.eeprom;
    const auto it = written.find(address);
    // A cell written by the PC wins over the configuration. An unconfigured RAM address 0x0010
    // reads 0x5A4A, and unconfigured EEPROM reads 0xFFFF.
    const std::uint16_t word =
        it != written.end() ? it->second : (space == kRamSpace ? sim.RamAt(address) : sim.EepromAt(address));
    return Byte(static_cast<std::uint32_t>(space)) + Byte(word >> 8) + Byte(word);
  }

  static std::optional<std::string> WriteCell(RemoteDiagnosticsRecord& record, const std::string& payload) {
    int args[5];
    for (int k = 0; k < 5; ++k)
      if ((args[k] = ArgByte(payload, k)) < 0) return std::nullopt;
    if (args[0] != kRamSpace && args[0] != kEepromSpace) return std::nullopt;
    auto& into = args[0] == kRamSpace ? record.ram : record.eeprom;
    // A later write to the same address replaces the earlier one.
    into[static_cast<std::uint16_t>(args[1] << 8 | args[2])] = static_cast<std::uint16_t>(args[3] << 8 | args[4]);
    return Byte(0);
  }

  static std::array<std::uint8_t, 4> Limits(const RemoteDiagnosticsSim& sim, const RemoteDiagnosticsRecord& record) {
    // Once limits have been saved they replace the configured ones completely.
    return record.accelerator ? *record.accelerator : sim.accelerator;
  }

  static std::string AcceleratorRange(const RemoteDiagnosticsSim& sim, const RemoteDiagnosticsRecord& record) {
    const std::array<std::uint8_t, 4> limits = Limits(sim, record);
    // After the type, only the forward maximum and minimum are reported.
    return Byte(sim.acceleratorType) + Byte(limits[0]) + Byte(limits[1]);
  }

  // Forward and backward in turn.
  std::string Acquisition(const RemoteDiagnosticsSim& sim) {
    // The turn flips on every call: even counts read slots 0-1 and mark 1, odd counts read slots
    // 2-3 and mark 2.
    const bool forward = acquisitions_++ % 2 == 0;
    const std::size_t base = forward ? 0 : 2;
    return Byte(sim.acquired[base]) + Byte(sim.acquired[base + 1]) + Byte(forward ? 1 : 2);
  }

  // 0x82 MX MN DD: DD 00 forward, 01 backward.
  static std::optional<std::string> SaveLimits(const RemoteDiagnosticsSim& sim, RemoteDiagnosticsRecord& record,
                                               const std::string& payload) {
    const int maximum = ArgByte(payload, 0), minimum = ArgByte(payload, 1), which = ArgByte(payload, 2);
    if (maximum < 0 || minimum < 0 || (which != 0 && which != 1)) return std::nullopt;
    // The save starts from the current limits, so saving one direction keeps the other direction's
    // saved or configured pair.
    std::array<std::uint8_t, 4> limits = Limits(sim, record);
    const std::size_t base = which == 0 ? 0 : 2;
    limits[base] = static_cast<std::uint8_t>(maximum);
    limits[base + 1] = static_cast<std::uint8_t>(minimum);
    record.accelerator = limits;
    ++record.acceleratorSaves;
    return Byte(0);
  }

  std::string MotorValue(const RemoteDiagnosticsSim& sim) const {
    // Without a configured motor value the reply is 00 00. Otherwise it is 01 and then the value,
    // or the wave's value when a motor wave is set.
    if (!sim.motorValue) return Byte(0) + Byte(0);
    return Byte(1) + Byte(sim.motorWave ? WaveValue(*sim.motorWave, Elapsed()) : *sim.motorValue);
  }

  std::chrono::milliseconds Elapsed() const {
    // Wave time is measured from the construction of this object, so it is not reset between
    // sessions.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  }

  // 0xEC NN: layout value NN (1-6), low byte first; d0 255 without a table.
  static std::optional<std::string> LayoutItem(const RemoteDiagnosticsSim& sim, int item) {
    if (item < 1 || item > 6) return std::nullopt;
    // Without a default table, d0 is FF and both value bytes are zero.
    if (!sim.defaultTable) return Byte(0xFF) + Byte(0) + Byte(0);
    const std::uint32_t value = (*sim.defaultTable)[static_cast<std::size_t>(item - 1)];
    // Item 1 reads START. A value of 0x1234 is sent as 00, then the part shifted by 0, then the
    // part shifted by 8.
    return Byte(0) + Byte(value) + Byte(value >> 8);
  }

  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();  // where the waves start
  // Reads per tester index, used to advance stepped values.
  std::map<std::size_t, std::uint32_t> valueReads_;
  // Count of 0x81 calls, whose parity picks forward or backward.
  std::uint32_t acquisitions_ = 0;
  // Motor polls left in the running acquisition.
  std::uint32_t motorPolls_ = 0;
};

}  // namespace

std::unique_ptr<RemoteCommands> MakeRemoteDiagnostics() { return std::make_unique<RemoteDiagnostics>(); }

}  // namespace sim
