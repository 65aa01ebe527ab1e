/*
 * Support for the tester and logbook operations. A slot lookup asks the tester window which item
 * the slot holds, then accepts it only if it is a position inside TesterList, checked under
 * RecordsLock. NextTesterSlot runs that lookup over the slots in a cycle. The name functions read
 * the built-in tables, and LogbookTexts formats the four text cells of one logbook row.
 */
#include "core/engine/diagnostics_shared.h"

#include "core/engine/engine_records.h"
#include "core/engine/engine_steps.h"
#include "core/engine/window_ports.h"
#include "foundation/name_tables.h"

namespace engine {

std::optional<std::int32_t> TesterSlotPosition(int slot) {
  const std::optional<std::int32_t> item = ports::Tester().GetSlotItem(slot);
  if (!item) return std::nullopt;
  auto lock = RecordsLock();
  if (*item < 0 || static_cast<std::size_t>(*item) >= TesterList.size()) return std::nullopt;
  return item;
}

std::optional<TesterSlotItem> NextTesterSlot(int slot) {
  for (int step = 0; step < kTesterSlots; ++step) {
    // Slot 13 wraps to 0, and a negative start is treated as coming before slot 0. For example,
    // starting from 12 the loop tries 13, 0, 1, … up to 12 itself, so at most fourteen tries.
    slot = slot >= kTesterSlots - 1 || slot < 0 ? 0 : slot + 1;
    if (const std::optional<std::int32_t> position = TesterSlotPosition(slot)) return TesterSlotItem{slot, *position};
  }
  return std::nullopt;
}

std::string TesterItemName(std::uint32_t code) {
  if (code < TesterNameTable.size()) return steps::LeadingBlanksRemoved(TesterNameTable[code]);
  return std::to_string(code);
}

std::string LogbookAlarmName(std::uint32_t code) {
  if (code < AlarmNameTable.size()) return steps::LeadingBlanksRemoved(AlarmNameTable[code]);
  return std::to_string(code);
}

std::array<std::string, 4> LogbookTexts(const std::string& name, std::int32_t repetitions, std::int8_t temperature,
                                        std::int32_t hour) {
  return {name, std::to_string(repetitions), std::to_string(temperature) + " \xB0" "C", std::to_string(hour) + " h"};
}

}  // namespace engine
