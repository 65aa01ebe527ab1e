// The engine's operations for the diagnostics windows: the tester item list
// (2) and its live values (10), the alarm logbook (3) and its clearing (11),
// the accelerator range (4), the RAM cells (6), the EEPROM cell (7) and the
// EEPROM range save (35). One handler per state; the windows are reached
// through their ports.

#include <algorithm>
#include <atomic>
#include <array>
#include <string>

#include "core/engine/diagnostics_shared.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_steps.h"
#include "core/engine/item_list_steps.h"
#include "core/engine/reply_processor.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "foundation/name_tables.h"
#include "foundation/value_format.h"
#include "platform/os/ticks.h"

namespace engine {

namespace {

using namespace steps;

// Pause passed to os::BusyWait both before and after the access command in AccessDenied.
constexpr std::int32_t kAccessDeniedWait = 100;
constexpr std::int32_t kEepromReadPause = 200;
constexpr const char* kAccessDenied = "ACCESS DENIED";
constexpr const char* kActionNotOk = "ACTION NOT OK";

// The single range save in progress. StartEepromRangeSave fills it, StartRangeSave and State105
// advance done, EndEepromRangeSave clears active, and CurrentEepromRangeSave returns a copy.
EepromRangeSave g_range;

// Chooses requests 68/69 over 16/17, and whether each item's texts go through state 224 or
// straight to AskItemName.
bool TesterDescriptions() { return (CapabilityWord.load() & Capability::TesterDescriptions) != 0; }

// A refusal goes to the abort handling, whatever a tuning cycle or an earlier
// operation left in AbortEnabled: no refused reply is ever taken as a value.
void RefusalsAreAborts() { AbortEnabled.store(1); }

// ---- Tester item list (2) --------------------------------------------------

void StartTesterList() {
  RefusalsAreAborts();
  ports::Tester().RecLabel({}, true);
  // The count left by the previous list sets the bar's maximum. It is then zeroed, so State50
  // reads only what the reply to this request stores.
  ports::Tester().ProgressRecTest(0, TesterCountReply.load(), true);
  TesterCountReply.store(0);
  Send(TesterDescriptions() ? 68 : 16, 0);
  Go(50);
}

// Sends the name or texts of the current item and goes on by its code.
void AskItemTexts() {
  if (TesterDescriptions()) {
    Send(18, 6);
    Go(224);
    return;
  }
  items::AskItemName(52, 53);
}

// Reached both for an empty list (from State50) and after the last item (from State53). It ends
// the operation before the window is filled, and leaves SequenceIndex at 0 for the next operation.
void FinishTesterList() {
  CurrentOperation.store(Op::None);
  TesterLoaded.store(1);
  items::MarkItemList();
  ports::Tester().RecLabel({}, false);
  ports::Tester().ProgressRecTest(0, TesterItemCount, false);
  ports::Tester().FillTesterItemList();
  Go(kStateIdle);
  SequenceIndex = 0;
}

void State50() {
  if (!Awaited()) return;
  // A negative count becomes 0 and is treated as an empty list. Counts are capped at 0xFFFF, so -3
  // gives 0 and 70000 gives 65535.
  const std::int32_t count = std::clamp(TesterCountReply.load(), 0, 0xFFFF);
  items::AllocateItemList(count);
  // An empty list asks for no item.
  if (count == 0) {
    FinishTesterList();
    return;
  }
  // Items are requested from 1. State51 keeps asking for SequenceIndex + 1 while items::NextItem
  // returns true, then starts asking each item's texts.
  Send(TesterDescriptions() ? 69 : 17, 1);
  Go(51);
}

void State51() {
  if (!Awaited()) return;
  if (items::NextItem()) {
    Send(TesterDescriptions() ? 69 : 17, SequenceIndex + 1);
    return;
  }
  AskItemTexts();
}

void State224() {
  if (!Awaited()) return;
  items::AskItemName(52, 53);
}

void State52() {
  if (!Awaited()) return;
  items::AskSecondText(53);
}

void State53() {
  if (!Awaited()) return;
  const std::string name = items::StoreItemName();
  ports::Tester().RecLabel(name, true);
  // Capped at TesterItemCount so the bar never passes its maximum; the last of 12 items shows 12
  // of 12.
  ports::Tester().ProgressRecTest(std::min<int>(SequenceIndex + 1, TesterItemCount), TesterItemCount, true);
  if (items::NextItem()) {
    AskItemTexts();
    return;
  }
  FinishTesterList();
}

// ---- Live tester values (10) -----------------------------------------------

void StartLiveValues() {
  // No request starts this one: the flag left by the last exchange lets it
  // go on, and that exchange has already been judged.
  ReplyNegative.store(0);
  RefusalsAreAborts();
  SequenceIndex = 0;
  Go(60);
}

// Formatting happens under RecordsLock because the receive thread writes the record. The window is
// updated only after the lock is released, and only when CurrentTesterItem names a record.
void ShowTesterValue() {
  {
    auto lock = RecordsLock();
    ParameterRecord* r = CurrentTesterRecord();
    if (!r) return;
    FormatTesterValue(*r, false);
    FormatTesterNumber(*r);
  }
  ports::Tester().UpdateTesterSlot(SequenceIndex);
}

void AskNextSlot() {
  if (const std::optional<TesterSlotItem> next = NextTesterSlot(SequenceIndex)) {
    SequenceIndex = next->slot;
    CurrentTesterItem.store(next->position);
    Send(18, Sdo20Protocol.load() ? 3 : 0);
    Go(61);
    return;
  }
  // No slot shows a tester record. The handler stays in state 60 with TickCount zeroed and looks
  // again from slot 0 on a later tick.
  SequenceIndex = 0;
  TickCount = 0;
}

// 60 and 61. A value asked for (61) is awaited and shown before the alarm is
// polled or the operation is left, so no reply is ever taken for another.
void StateLiveValues() {
  const bool awaitingValue = State() == 61;
  if (awaitingValue) {
    if (!Awaited()) return;
    ShowTesterValue();
    Go(60);
  }
  // A zero AlarmPollCountdown wins over a changed operation: it sends the alarm poll (6, 0) into
  // state 5 even when the window's operation has ended.
  if (CurrentOperation.load() != Op::TesterLiveValues || AlarmPollCountdown == 0) {
    if (AlarmPollCountdown == 0) {
      Send(6, 0);
      Go(5);
    } else {
      Go(kStateIdle);
    }
    TickCount = 0;
    return;
  }
  // When coming from 61, the reply was already consumed above, so Awaited is not asked a second
  // time. In state 60 it must report true before the next slot is requested.
  if (!awaitingValue && !Awaited()) return;
  AskNextSlot();
}

// ---- Alarm logbook (3) and clearing it (11) ---------------------------------

void StartLogbook() {
  RefusalsAreAborts();
  AlarmLogValid = 0;
  SequenceIndex = 0;
  LogbookEntryNumber = 1;
  ports::Alarm().AzzeraTabella();
  Send(12, Sdo20Protocol.load() ? 6 : 0);
  Go(40);
}

void FinishLogbook() {
  CurrentOperation.store(Op::None);
  // More entries than the window holds are cut to kMaxLogbookEntries; for example, 73 reported
  // entries give 50 rows.
  AlarmLogCount = std::min<std::int32_t>(LogbookEntryCount.load(), kMaxLogbookEntries);
  AlarmLogValid = 1;
  Go(kStateIdle);
}

void State40() {
  if (!Awaited()) return;
  if (LogbookEntryCount.load() == 0) {
    FinishLogbook();
    return;
  }
  Send(13, LogbookEntryNumber);
  Go(41);
}

void State41() {
  if (!Awaited()) return;
  // Each entry takes five passes. With SequenceIndex 0 to 3 it asks for fields 2 to 5 through
  // state 45, which returns here. On the fifth pass (SequenceIndex 4) it gets the alarm's name.
  if (SequenceIndex <= 3) {
    Send(12, SequenceIndex + 2);
    Go(45);
  } else {
    const std::uint16_t code = LogbookAlarmCode.load();
    // Codes below 100 are named from AlarmNameTable with no request sent; any other code is asked
    // from the controller with request 5.
    if (code < 100)
      SetReplyText(AlarmNameTable[code]);
    else
      Send(5, code);
    Go(42);
  }
  ++SequenceIndex;
}

// Access refused: the engine asks for the access command and says so.
void AccessDenied(std::int32_t next) {
  // The next state is set first, so the reply to the access command (28, 0) is awaited in 46 or
  // 79, and those states only return to idle.
  Go(next);
  os::BusyWait(kAccessDeniedWait);
  Send(28, 0);
  os::BusyWait(kAccessDeniedWait);
  Warning(kAccessDenied);
}

void State45() {
  if (Replied()) {
    Go(41);
  } else if (TimedOut()) {
    // The logbook operation ends here, before the access command is sent. State46 then only waits
    // for that command's reply.
    CurrentOperation.store(Op::None);
    AccessDenied(46);
  }
}

void State46() {
  if (!Awaited()) return;
  Go(kStateIdle);
}

void State42() {
  if (!Awaited()) return;
  const int row = LogbookEntryNumber;
  std::array<std::string, 5> cells;
  // An entry with alarm code 0 is written as a row of five empty cells, but it still counts toward
  // the walk.
  if (LogbookAlarmCode.load() != 0) {
    const std::string reply = ReplyText().text;
    // An empty reply keeps whatever LogbookRowTexts[0] already holds, which is the previous
    // entry's name.
    if (!reply.empty()) LogbookRowTexts[0] = LeadingBlanksRemoved(reply);
    LogbookRowTexts = LogbookTexts(LogbookRowTexts[0], LogbookRepetitions.load(),
                                   static_cast<std::int8_t>(LogbookTemperature.load()), LogbookHour.load());
    cells = {std::to_string(row), LogbookRowTexts[0], LogbookRowTexts[1], LogbookRowTexts[2], LogbookRowTexts[3]};
  }
  ports::Alarm().WriteLogRow(row, cells);
  // The walk continues while both the window limit and the reported count allow it. With a count
  // of 3, rows 1, 2 and 3 are written, then FinishLogbook runs. Resetting SequenceIndex restarts
  // the five-pass walk for the next entry.
  if (row < kMaxLogbookEntries && row < LogbookEntryCount.load()) {
    SequenceIndex = 0;
    ++LogbookEntryNumber;
    Go(40);
    return;
  }
  FinishLogbook();
}

void StartClearLogbook() {
  RefusalsAreAborts();
  Send(14, 0);
  Go(78);
}

void State78() {
  if (Replied()) {
    for (std::string& text : LogbookRowTexts) text.clear();
    ports::Alarm().AzzeraTabella();
    AlarmLogCount = 0;
    AlarmLogValid = 1;
    // Once idle, the logbook is read again as a new request, so the window shows what the
    // controller now holds.
    PendingRequests.fetch_or(Req::ReadLogbook);
    CurrentOperation.store(Op::None);
    Go(kStateIdle);
  } else if (TimedOut()) {
    // Unlike the logbook read, the operation stays current until State79 has the access command's
    // reply.
    AccessDenied(79);
  }
}

void State79() {
  if (!Awaited()) return;
  CurrentOperation.store(Op::None);
  Go(kStateIdle);
}

// ---- Accelerator range (4) --------------------------------------------------

void ShowDirection(ports::VaccDirection direction) {
  const std::uint8_t scale = VaccState.load();
  // AcceleratorLimits holds four values: the forward minimum and maximum at 0 and 1, and the
  // backward pair at 2 and 3. Backward therefore writes [3] as the maximum and [2] as the minimum.
  const std::size_t base = direction == ports::VaccDirection::Forward ? 0 : 2;
  ports::Accelerator().ScriviEstremi(static_cast<std::uint8_t>(AcceleratorLimits[base + 1].load()), scale, direction,
                                     ports::VaccBound::Maximum);
  ports::Accelerator().ScriviEstremi(static_cast<std::uint8_t>(AcceleratorLimits[base].load()), scale, direction,
                                     ports::VaccBound::Minimum);
}

// Ends operation 4 unless its window closed and another window's operation
// took its place between two ticks.
void EndAcceleratorRange() {
  OperationCode expected = Op::AcceleratorRange;
  CurrentOperation.compare_exchange_strong(expected, Op::None);
}

void StartAccelerator() {
  VaccLimitsRead = 0;
  VaccStatusValue.store(0);
  VaccState.store(0);
  Send(21, 2);
  Go(70);
}

void State70() {
  if (!Awaited()) return;
  // A zero VaccState after the first (21, 2) reply means the range is not available. The window is
  // told and the operation ends.
  if (VaccState.load() != 0) {
    ports::Accelerator().EnableAcquireSave(true);
    Send(21, 3);
    Go(71);
  } else {
    ports::Accelerator().NotAv(Text(TxtVaccNotAvailable));
    EndAcceleratorRange();
    Go(kStateIdle);
  }
}

void State71() {
  if (!Awaited()) return;
  ShowDirection(ports::VaccDirection::Forward);
  ShowDirection(ports::VaccDirection::Backward);
  Send(21, 2);
  Go(72);
}

void State72() {
  if (!Awaited()) return;
  const bool save = VaccSaveRequest.load() != 0;
  // Checked in this order: a closed window or a save request ends the cycle (request 22 for a
  // save, 23 otherwise); then an acquire request; then, once limits have been acquired, a step
  // poll through 74; otherwise it waits with TickCount zeroed.
  if (CurrentOperation.load() != Op::AcceleratorRange || save) {
    // AbortEnabled is cleared so a refusal of these requests reaches states 75 and 73, which read
    // it with Negative() instead of aborting.
    AbortEnabled.store(0);
    Send(save ? 22 : 23, 0);
    Go(75);
  } else if (VaccAcquireRequest.load()) {
    AbortEnabled.store(0);
    Send(20, 0);
    Go(73);
  } else if (VaccLimitsRead) {
    Send(21, 3);
    Go(74);
  } else {
    TickCount = 0;
  }
}

void State73() {
  if (!Awaited(&ClearRefusal)) return;
  if (Negative()) {
    EndAcceleratorRange();
    Go(kStateIdle);
    Warning(kActionNotOk);
  } else {
    // All four shown limits are set to 0 before state 74 redraws them step by step.
    for (ports::VaccDirection d : {ports::VaccDirection::Forward, ports::VaccDirection::Backward})
      for (ports::VaccBound b : {ports::VaccBound::Maximum, ports::VaccBound::Minimum})
        ports::Accelerator().ScriviEstremi(0, VaccState.load(), d, b);
    VaccLimitsRead = 1;
    Send(21, 3);
    Go(74);
  }
  // The acquire request is consumed whether or not it succeeded, and the refusal is cleared so the
  // next reply is judged afresh.
  VaccAcquireRequest.store(0);
  ClearRefusal();
}

void State74() {
  if (!Awaited()) return;
  // VaccStep 1 redraws the forward pair and 2 the backward pair; any other value redraws nothing.
  if (VaccStep.load() == 1) ShowDirection(ports::VaccDirection::Forward);
  if (VaccStep.load() == 2) ShowDirection(ports::VaccDirection::Backward);
  Send(21, 2);
  Go(72);
}

void State75() {
  if (!Awaited(&ClearRefusal)) return;
  ports::Accelerator().EnableAcquireSave(false);
  EndAcceleratorRange();
  Go(kStateIdle);
  // The warning is given only when a save was asked for; a refused request 23 passes without one.
  if (Negative() && VaccSaveRequest.load()) Warning(kActionNotOk);
  // The save has been asked for: a later range does not store itself again.
  VaccSaveRequest.store(0);
  ClearRefusal();
}

// ---- RAM cells (6) and the EEPROM cell (7) -----------------------------------

void StartRam() {
  RefusalsAreAborts();
  Send(29, 1);
  Go(110);
}

// A closed window (another operation) ends the cell cycle at once.
bool CellWindowGone(OperationCode op) {
  if (CurrentOperation.load() == op) return false;
  Go(kStateIdle);
  TickCount = 0;
  return true;
}

bool RamWindowGone() { return CellWindowGone(Op::RamCells); }

// A write ended by Stop Write: both flags cleared before the next read.
void EndCellWrite(std::atomic<std::uint8_t>& start, std::atomic<std::uint8_t>& stop) {
  // Both flags are cleared only when Start and Stop are both set. A Start without Stop leaves the
  // write running, so State111 moves on to 112.
  if (start.load() && stop.load()) {
    start.store(0);
    stop.store(0);
  }
}

void State110() {
  if (RamWindowGone() || !Awaited()) return;
  EndCellWrite(RamWriteStart, RamWriteStop);
  ports::Ram().AggiornaCellaRam();
  Send(30, 2);
  Go(111);
}

void State111() {
  if (RamWindowGone() || !Awaited()) return;
  ports::Ram().AggiornaCellaRam();
  Send(29, 1);
  // The read cycle alternates between 110 and 111. While a write is started it waits in 112 until
  // Stop Write sends (29, 2) and returns to 110, where EndCellWrite clears both flags.
  Go(RamWriteStart.load() ? 112 : 110);
}

void State112() {
  if (RamWindowGone() || !Awaited()) return;
  if (RamWriteStop.load() && RamWriteStart.load()) {
    Send(29, 2);
    Go(110);
  } else {
    TickCount = 0;
  }
}

void StartEeprom() {
  RefusalsAreAborts();
  EepAddressSent = EepCellAddress.load();
  Send(26, 1);
  Go(100);
}

bool EepromWindowGone() { return CellWindowGone(Op::EepromCell); }

// A changed address goes to the controller before the next read or write.
void SendChangedAddress() {
  const std::uint32_t address = EepCellAddress.load();
  // Only a change is sent. If address 16 was sent and the window still shows 16, nothing goes out;
  // if it now shows 18, (26, 1) is sent and 18 is remembered.
  if (address == EepAddressSent) return;
  Send(26, 1);
  EepAddressSent = address;
}

void State100() {
  if (EepromWindowGone() || !Awaited()) return;
  EndCellWrite(EepWriteStart, EepWriteStop);
  ports::Eeprom().AggiornaCellaEep();
  Send(27, 2);
  Go(101);
}

void State101() {
  if (EepromWindowGone() || !Awaited()) return;
  ports::Eeprom().AggiornaCellaEep();
  if (!EepWriteStart.load()) {
    // The pause is made only on the read path, between one read and the next.
    os::BusyWait(kEepromReadPause);
    SendChangedAddress();
    Go(100);
  } else {
    SendChangedAddress();
    Go(102);
    TickCount = 0;
  }
}

void State102() {
  if (EepromWindowGone() || !Awaited()) return;
  if (EepWriteStop.load() && EepWriteStart.load()) {
    Send(26, 2);
    Go(100);
  } else {
    TickCount = 0;
  }
}

// ---- EEPROM range save (35) --------------------------------------------------

void StartRangeSave() {
  if (!g_range.active) {
    // Nothing to save (the window's request was withdrawn).
    CurrentOperation.store(Op::None);
    return;
  }
  RefusalsAreAborts();
  // The address is masked to 16 bits; for example, start 0xFFFE with done 4 asks for 0x0002.
  Send(67, static_cast<std::int32_t>((g_range.start + g_range.done) & 0xFFFF));
  Go(106);
}

void State106() {
  if (!Awaited()) return;
  Send(27, 2);
  Go(105);
}

void State105() {
  if (!Awaited()) return;
  const auto address = static_cast<std::uint16_t>(g_range.start + g_range.done);
  const bool written = ports::EepromRange().WriteEepromRangeLine(address, static_cast<std::uint16_t>(EepCellValue.load()));
  // done advances by 2 for word cells and by 1 otherwise. With 5 cells read as words, done reaches
  // 6 and the progress shown is 5 of 5.
  g_range.done += g_range.word ? 2 : 1;
  ports::EepromRange().RangeProgress(std::min(g_range.done, g_range.cells), g_range.cells);
  // A line the window failed to write stops the save as surely as reaching the last cell does.
  if (written && g_range.done < g_range.cells) {
    Send(67, static_cast<std::int32_t>((g_range.start + g_range.done) & 0xFFFF));
    Go(106);
    return;
  }
  EndEepromRangeSave();
  // CurrentOperation is set back to the EEPROM cell operation rather than cleared.
  CurrentOperation.store(Op::EepromCell);
  Go(kStateIdle);
}

}  // namespace

// Only arms the save and resets the window's progress. The requests go out when StartRangeSave
// runs and finds active set.
void StartEepromRangeSave(std::uint16_t start, std::int32_t cells, bool word) {
  g_range = EepromRangeSave{true, start, cells, word, 0};
  ports::EepromRange().RangeProgress(0, cells);
}

void EndEepromRangeSave() {
  // A second call, or a call with no save armed, does nothing, so the file is closed only once.
  if (!g_range.active) return;
  g_range.active = false;
  ports::EepromRange().CloseEepromRangeFile();
  ports::EepromRange().EnableBsave(true);
}

void InstallDiagnosticsOperations() {
  RegisterOperation(Op::ReadTesterList, &StartTesterList);
  RegisterOperation(Op::TesterLiveValues, &StartLiveValues);
  RegisterOperation(Op::ReadLogbook, &StartLogbook);
  RegisterOperation(Op::ClearLogbook, &StartClearLogbook);
  RegisterOperation(Op::AcceleratorRange, &StartAccelerator);
  RegisterOperation(Op::RamCells, &StartRam);
  RegisterOperation(Op::EepromCell, &StartEeprom);
  RegisterOperation(Op::SaveEepromRange, &StartRangeSave);
  RegisterState(50, &State50);
  RegisterState(51, &State51);
  RegisterState(52, &State52);
  RegisterState(53, &State53);
  RegisterState(224, &State224);
  RegisterState(60, &StateLiveValues);
  // States 60 and 61 share one handler, which tells them apart with State().
  RegisterState(61, &StateLiveValues);
  RegisterState(40, &State40);
  RegisterState(41, &State41);
  RegisterState(42, &State42);
  RegisterState(45, &State45);
  RegisterState(46, &State46);
  RegisterState(78, &State78);
  RegisterState(79, &State79);
  RegisterState(70, &State70);
  RegisterState(71, &State71);
  RegisterState(72, &State72);
  RegisterState(73, &State73);
  RegisterState(74, &State74);
  RegisterState(75, &State75);
  RegisterState(110, &State110);
  RegisterState(111, &State111);
  RegisterState(112, &State112);
  RegisterState(100, &State100);
  RegisterState(101, &State101);
  RegisterState(102, &State102);
  RegisterState(105, &State105);
  RegisterState(106, &State106);
}

}  // namespace engine

EepromRangeSave CurrentEepromRangeSave() { return engine::g_range; }

void ResetDiagnosticsOpsForTesting() { engine::g_range = EepromRangeSave{}; }
