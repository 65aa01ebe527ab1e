#pragma once
// What the tester and logbook operations of both dialects share: the walk
// over the tester window's slots, the names of tester items and logbook
// alarms from the built-in tables, and the texts of a logbook row. Qt-free;
// user-interface thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace engine {

inline constexpr int kTesterSlots = 14;
inline constexpr int kMaxLogbookEntries = 50;

struct TesterSlotItem {
  int slot = 0;
  std::int32_t position = 0;  // in TesterList
};
// The first slot after `slot` (wrapping after 13, at most one turn) whose
// item is a record of TesterList.
std::optional<TesterSlotItem> NextTesterSlot(int slot);
// The record of TesterList the slot shows, when it is one.
std::optional<std::int32_t> TesterSlotPosition(int slot);

// A tester item's or a logbook alarm's name from its table, without leading
// blanks; a code past the table gets the code in decimal.
std::string TesterItemName(std::uint32_t code);
std::string LogbookAlarmName(std::uint32_t code);

// Name, repetitions, temperature (signed, degrees) and hour of a logbook
// entry as LogGrid columns 1-4 show them.
std::array<std::string, 4> LogbookTexts(const std::string& name, std::int32_t repetitions, std::int8_t temperature,
                                        std::int32_t hour);

}  // namespace engine
