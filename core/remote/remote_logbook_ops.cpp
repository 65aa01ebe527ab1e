// The remote protocol's alarm logbook: reading its 50 entries into the alarm
// window's grid (3) and clearing it (11). A controller whose logbook has
// wrapped repeats an entry: the read stops there.

#include <array>
#include <string>

#include "core/engine/diagnostics_shared.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_session.h"

namespace remote {
namespace logbook_ops {
namespace {

constexpr std::int8_t kStateLogbookEntry = 23;
constexpr std::int8_t kStateLogbookName = 24;
constexpr std::int8_t kStateLogbookCleared = 25;

constexpr char kEntryCommand = 0x60;
constexpr std::uint8_t kFirstControllerNamedCode = 160;
constexpr int kLastEntry = engine::kMaxLogbookEntries;

// Cells 1-4 of the grid row above the entry being read, as this read left them.
std::array<std::string, 4> g_rowAbove;

void AskEntry() { Send(kEntryCommand + HexArg(LogbookEntryNumber), kStateLogbookEntry); }

void StartLogbook() {
  LogbookEntryNumber = 1;
  AlarmLogValid = 0;
  g_rowAbove = {};
  AskEntry();
}

void WriteRow() {
  const std::array<std::string, 4>& t = LogbookRowTexts;
  ports::Alarm().WriteLogRow(LogbookEntryNumber, {std::to_string(LogbookEntryNumber), t[0], t[1], t[2], t[3]});
  g_rowAbove = t;
}

void FinishLogbook() {
  AlarmLogCount = LogbookEntryNumber;
  AlarmLogValid = 1;
  EndOperation();
}

// The entry is done: the next one, or the end after the last.
void NextEntry() {
  if (LogbookEntryNumber >= kLastEntry) {
    FinishLogbook();
    return;
  }
  ++LogbookEntryNumber;
  AskEntry();
}

// The texts of the entry repeat the row above: the logbook has wrapped.
bool RepeatsRowAbove() { return LogbookEntryNumber != 1 && LogbookRowTexts == g_rowAbove; }

// State 23: one entry.
void StateLogbookEntry() {
  const std::uint8_t code = ReplyByte(0);
  const bool named = code < kFirstControllerNamedCode;
  if (code == 0) {
    LogbookRowTexts = {};
    ports::Alarm().WriteLogRow(LogbookEntryNumber, {});
    g_rowAbove = {};
  } else {
    LogbookRowTexts = engine::LogbookTexts(named ? engine::LogbookAlarmName(code) : std::string(), ReplyByte(1),
                                           static_cast<std::int8_t>(ReplyByte(2)), ReplyByte(3) * 256 + ReplyByte(4));
    if (named && RepeatsRowAbove())
      LogbookEntryNumber = kLastEntry;
    else if (named)
      WriteRow();
  }
  if (!named) {
    Send("a" + HexArg(LogbookEntryNumber), kStateLogbookName);
    return;
  }
  NextEntry();
}

// State 24: the name of an alarm of code 160 or more.
void StateLogbookName() {
  LogbookRowTexts[0] = ReplyPackedText();
  if (RepeatsRowAbove())
    LogbookEntryNumber = kLastEntry;
  else
    WriteRow();
  NextEntry();
}

void StartClearLogbook() { Send("b", kStateLogbookCleared); }

// State 25: cleared; the logbook is read again.
void StateLogbookCleared() {
  for (std::string& text : LogbookRowTexts) text.clear();
  ports::Alarm().AzzeraTabella();
  PendingRequests.fetch_or(Req::ReadLogbook);
  AlarmLogValid = 1;
  AlarmLogCount = 0;
  EndOperation();
}

}  // namespace
}  // namespace logbook_ops

void InstallLogbookOperations() {
  using namespace logbook_ops;
  g_rowAbove = {};
  RegisterOperation(Op::ReadLogbook, &StartLogbook, [] { engine::WindowRequestTaken(Req::ReadLogbook); });
  RegisterOperation(Op::ClearLogbook, &StartClearLogbook);
  RegisterState(kStateLogbookEntry, &StateLogbookEntry);
  RegisterState(kStateLogbookName, &StateLogbookName);
  RegisterState(kStateLogbookCleared, &StateLogbookCleared);
}

}  // namespace remote
