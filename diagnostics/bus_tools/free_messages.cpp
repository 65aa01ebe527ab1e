/*
 * Reads a grid row's ten text cells into a frame and period, and keeps the ten slots that the
 * window's tick sends from. SwitchOn and SwitchOff follow the row's power button. SendMsg10ms
 * counts 10 ms per call and sends each due frame through the caller's function. When a once-only
 * frame is sent, its slot is disabled and a 200 ms countdown starts; when that ends, the caller is
 * told to turn the row's button off.
 */
#include "diagnostics/bus_tools/free_messages.h"

#include <charconv>

#include "diagnostics/bus_tools/monitor_capture.h"

std::optional<FreeMsgRow> ReadFreeMsgRow(const std::array<std::string, 10>& cells) {
  FreeMsgRow row{};
  // Empty text fails before HexTextToValue is asked, and a value above the limit fails just like
  // unreadable text.
  const auto hex = [](const std::string& text, std::uint32_t maximum) -> std::optional<std::uint32_t> {
    if (text.empty()) return std::nullopt;
    const std::optional<std::uint32_t> value = HexTextToValue(text);
    if (!value || *value > maximum) return std::nullopt;
    return value;
  };
  const std::optional<std::uint32_t> id = hex(cells[0], kMaxCanIdentifier);
  if (!id) return std::nullopt;
  row.frame.identifier = *id;
  // Every frame goes out with kind 0 and all eight data bytes, so a row cannot ask for a shorter
  // length.
  row.frame.kind = 0;
  row.frame.length = 8;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::optional<std::uint32_t> byte = hex(cells[i + 1], 0xFF);
    if (!byte) return std::nullopt;
    row.frame.data[i] = static_cast<std::uint8_t>(*byte);
  }
  const std::string& period = cells[9];
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(period.data(), period.data() + period.size(), value);
  // The whole cell must be decimal digits: trailing text, a sign or a value past the uint32 range
  // all fail.
  if (period.empty() || error != std::errc() || end != period.data() + period.size()) return std::nullopt;
  row.period = value;
  return row;
}

bool FreeMessages::SwitchOn(int row, const std::array<std::string, 10>& cells) {
  if (row < 0 || row >= kFreeMsgSlots) return false;
  FreeMsgSlot& slot = slots_[static_cast<std::size_t>(row)];
  const std::optional<FreeMsgRow> read = ReadFreeMsgRow(cells);
  if (!read) {
    slot.enabled = false;
    return false;
  }
  slot.frame = read->frame;
  slot.period = read->period;
  // A stale countdown of an earlier once-only send must not switch the row off again.
  slot.countdown = 0;
  slot.enabled = true;
  return true;
}

void FreeMessages::SwitchOff(int row) {
  if (row >= 0 && row < kFreeMsgSlots) slots_[static_cast<std::size_t>(row)].enabled = false;
}

void FreeMessages::SendMsg10ms(const std::function<void(const CanFrame&)>& send,
                               const std::function<void(int row)>& buttonOff) {
  for (int row = 0; row < kFreeMsgSlots; ++row) {
    FreeMsgSlot& slot = slots_[static_cast<std::size_t>(row)];
    // The countdown runs even while the slot is disabled, which is how a once-only row's button
    // goes off 200 ms after its single send.
    if (slot.countdown > 0) {
      slot.countdown -= 10;
      if (slot.countdown < 1) {
        slot.enabled = false;
        if (buttonOff) buttonOff(row);
      }
    }
    if (!slot.enabled) continue;
    slot.elapsed += 10;
    // Period 100 sends on every tenth call. Period 15 sends on every second call, because 20 is
    // the first count to reach it.
    if (slot.elapsed < slot.period) continue;
    slot.elapsed = 0;
    if (slot.period == 0) {
      slot.countdown = 200;
      slot.enabled = false;
    }
    if (send) send(slot.frame);
  }
}
