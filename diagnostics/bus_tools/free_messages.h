#pragma once
// The free-message transmitter's ten slots: a row read into a frame, and the
// 10 ms tick that sends the enabled ones (each call counts 10 ms, whatever
// the thread's real interval). Qt-free; runs on the user-interface thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/can/can_types.h"

inline constexpr int kFreeMsgSlots = 10;

struct FreeMsgSlot {
  CanFrame frame;
  bool enabled = false;
  std::uint32_t period = 0;     // ms; 0 sends once
  std::uint32_t elapsed = 0;    // ms counted since the last send
  std::int32_t countdown = 0;   // ms until a once-only row's button goes off
};

// A grid row: identifier, eight data bytes (hexadecimal) and the period
// (decimal). None ("Frame Error") for an empty or unreadable cell, more than
// eight digits, an identifier above 0x1FFFFFFF or a byte above 0xFF.
struct FreeMsgRow {
  CanFrame frame;
  std::uint32_t period;
};
std::optional<FreeMsgRow> ReadFreeMsgRow(const std::array<std::string, 10>& cells);

class FreeMessages {
 public:
  // The row's button went on: false ("Frame Error", button back off) when
  // the row does not read.
  bool SwitchOn(int row, const std::array<std::string, 10>& cells);
  // The row's button went off.
  void SwitchOff(int row);
  // One tick: `send` for each due frame, `buttonOff` for a once-only row
  // whose 200 ms have passed.
  void SendMsg10ms(const std::function<void(const CanFrame&)>& send, const std::function<void(int row)>& buttonOff);
  const FreeMsgSlot& Slot(int row) const { return slots_[static_cast<std::size_t>(row)]; }

 private:
  std::array<FreeMsgSlot, kFreeMsgSlots> slots_{};
};
