// The parameter operations other than the list read: write one parameter and
// read it back, store, end of editing, restore defaults, send and verify a
// parameter file, and the checksum, access command and serial number.

#include "core/engine/parameter_operations.h"

#include <cstdio>

#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_steps.h"
#include "core/engine/reply_processor.h"
#include "foundation/file_params.h"
#include "foundation/value_format.h"

namespace engine::params {

namespace {

// What the write states decide on, copied under the lock.
struct Written {
  bool valid = false;
  // True when CurrentParameter is kScratchRecord, the record the file operations use; StartWrite
  // refuses such a write.
  bool scratch = false;
  std::uint8_t kind = 0, acquireKind = 0, tab = 0, row = 0, hidden = 0;
  std::uint32_t value = 0;
};

// The record's value when its write started; LastWrittenValue reads it and
// InstallParameterOperations resets it to 0.
std::uint32_t g_lastWrittenValue = 0;

Written WrittenRecord() {
  auto lock = RecordsLock();
  Written w;
  if (const ParameterRecord* r = CurrentParameterRecord()) {
    w.valid = true;
    w.scratch = CurrentParameter.load() == kScratchRecord;
    w.kind = r->Kind;
    w.acquireKind = r->AcquireKind;
    w.tab = r->TabIndex;
    w.row = r->Position;
    w.hidden = r->Hidden;
    w.value = r->Value;
  }
  return w;
}

// Level and voltage kinds go from state 21 straight to 23, without state 22's 9(2) request.
bool ReadsBack(std::uint8_t kind) {
  return kind == ParamKind::Level || kind == ParamKind::Voltage5 || kind == ParamKind::Voltage10;
}

// Operation 8.
void StartWrite() {
  const Written w = WrittenRecord();
  // With no record, or with the scratch record, nothing is sent: the operation is cleared and the
  // window is told the write was answered.
  if (!w.valid || w.scratch) {
    CurrentOperation.store(Op::None);
    Call(PV().WriteAnswered);
    return;
  }
  g_lastWrittenValue = w.value;
  // Voltage kinds send 9(2), then 33(1) in state 20, before joining the path at 21; every other
  // kind starts with 10(1).
  if (w.kind == ParamKind::Voltage5 || w.kind == ParamKind::Voltage10) {
    Send(9, 2);
    Go(20);
  } else {
    Send(10, 1);
    Go(21);
  }
}

void State20() {
  if (!Awaited()) return;
  Send(33, 1);
  Go(21);
}

void State21() {
  if (!Awaited()) return;
  Send(9, 1);
  Go(ReadsBack(WrittenRecord().kind) ? 23 : 22);
}

void State22() {
  if (!Awaited()) return;
  Send(9, 2);
  Go(23);
}

void State23() {
  if (!Awaited()) return;
  const Written w = WrittenRecord();
  // The window is updated only for a real record whose menu tab is present; a hidden record skips
  // only the grid cell, not the battery label or the table refresh.
  if (w.valid && !w.scratch && w.tab < MenuPresent.size() && MenuPresent[w.tab]) {
    std::string text;
    if (w.kind != ParamKind::Table) {
      auto lock = RecordsLock();
      if (ParameterRecord* r = CurrentParameterRecord()) {
        FormatParamValue(*r, false);
        text = r->ValueText;
      }
    }
    if (w.kind != ParamKind::Table && !w.hidden) Call(PV().SetGridValue, static_cast<int>(w.tab), static_cast<int>(w.row), text);
    if (w.acquireKind == 1) Call(PV().BatteryAcqValue, text);
    if (w.kind == ParamKind::Table) Call(PV().RefreshTable);
  }
  TickCount = 0;
  // With AcquireActive set, the operation is left as WriteParameter instead of being cleared.
  if (!AcquireActive) CurrentOperation.store(Op::None);
  Go(kStateIdle);
  Call(PV().WriteAnswered);
}

// Operation 9, and the end of a file transfer.
void StartStore() {
  Send(11, 0);
  Go(30);
  // State30 waits with LongWaitTicks and ClearRefusal handed to Awaited, and abort stays disabled
  // while the store runs.
  AbortEnabled.store(0);
}

void State30() {
  // Storing takes the controller a while: the long wait.
  if (!Awaited(Replied(), LongWaitTicks, &ClearRefusal)) return;
  // The buttons return and the engine goes idle whether or not the store was refused; a refusal
  // only adds the warning.
  Call(V().OkPulsanti, true);
  CurrentOperation.store(Op::None);
  Go(kStateIdle);
  if (Negative()) Call(V().WarningBox, std::string("ACTION FAILED"));
  ClearRefusal();
  TickCount = 0;
}

// Operation 12.
void StartEndOfEditing() {
  Send(15, 0);
  Go(31);
  AbortEnabled.store(0);
}

void State31() {
  if (!Awaited(&ClearRefusal)) return;
  const bool refused = Negative();
  ClearRefusal();
  TickCount = 0;
  CurrentOperation.store(Op::None);
  Go(kStateIdle);
  // The refusal warning appears only for controller releases above 100.
  if (ControllerRelease.load() > 100 && refused)
    Call(V().WarningBox, LanguageText(TxtCommandRefused) + ": DON'T SAVE");
}

// Operation 16: no reply is awaited.
void StartRestoreDefaults() {
  Send(19, 0);
  // The operation is cleared right after the send, because there is no state to wait in.
  CurrentOperation.store(Op::None);
}

// File operations: the scratch record carries the row's object.
std::int32_t g_fileBarPosition = 0;
bool g_rowRefused = false;  // an earlier element of the row being sent was refused

void ShowFileBar(std::int32_t position) {
  g_fileBarPosition = position;
  Call(PV().FileParamBar, position, static_cast<int>(FileParamCount()));
}

FileParamRecord* FileRow() {
  // A CurrentFileRow outside FileParams gives null, which ends the send or the verify.
  if (CurrentFileRow < 0 || static_cast<std::size_t>(CurrentFileRow) >= FileParams.size()) return nullptr;
  return &FileParams[static_cast<std::size_t>(CurrentFileRow)];
}

bool IsTableRow(const FileParamRecord& row) { return row.Kind == kFileTableKind; }

// Table rows without elements: no request, so no reply to wait for. (Skip is
// the remote protocol's own mark; a file's rows carry it for every node but 0.)
bool Skipped(const FileParamRecord& row) { return IsTableRow(row) && row.TableValues.empty(); }

void AimScratchAt(const FileParamRecord& row, std::int32_t tableIndex) {
  auto lock = RecordsLock();
  // Rebuilt from an empty record for each row, so nothing from the row before survives; only the
  // object, the kind and the table index are set.
  ScratchParameter = ParameterRecord{};
  ScratchParameter.ObjectIndex = row.CodeOpenCan;
  ScratchParameter.Kind = IsTableRow(row) ? ParamKind::Table : ParamKind::None;
  ScratchParameter.TableIndex = tableIndex;
  CurrentParameter.store(kScratchRecord);
}

void SetScratchTableIndex(std::int32_t index) {
  auto lock = RecordsLock();
  ScratchParameter.TableIndex = index;
}

std::int32_t ScratchTableIndex() {
  auto lock = RecordsLock();
  return ScratchParameter.TableIndex;
}

void EndFileOperation() {
  CurrentParameter.store(kNoRecord);
  Call(PV().ShowFileProgress, false);
}

// Operation 13.
void FinishFileSend() {
  AbortEnabled.store(0);
  // Releases from 104 with a FileRelease hook whose value is 1 or more store with request 61, and
  // all others with 11; either way state 30 waits for the reply.
  const unsigned store = ControllerRelease.load() >= 104 && Ask(PV().FileRelease) && PV().FileRelease() >= 1 ? 61 : 11;
  Send(store, 0);
  Go(30);
  EndFileOperation();
  ReplyNegative.store(0);
}

// Moves past skipped rows; false when the file has no more rows to send.
bool SkipToSendableRow() {
  // With rows 0..4 where rows 2 and 3 are empty tables, starting from 2 lands on 4; starting from
  // 5 returns false with CurrentFileRow set to 5.
  while (SequenceIndex < FileParamCount() && Skipped(FileParams[static_cast<std::size_t>(SequenceIndex)]))
    ++SequenceIndex;
  CurrentFileRow = SequenceIndex;
  return SequenceIndex < FileParamCount();
}

void StartFileSend() {
  if (FileParams.empty()) {
    CurrentOperation.store(Op::None);
    return;
  }
  SequenceIndex = 0;
  g_rowRefused = false;
  g_fileBarPosition = 0;
  // A file made only of skipped rows goes straight to the store.
  if (!SkipToSendableRow()) {
    FinishFileSend();
    return;
  }
  AimScratchAt(FileParams[static_cast<std::size_t>(CurrentFileRow)], 0);
  // State140 does not check Awaited, so it sends an element each time it runs.
  Go(140);
}

void State140() {
  AbortEnabled.store(0);
  FileParamRecord* row = FileRow();
  if (!row) {
    FinishFileSend();
    return;
  }
  // A refusal of the element before, already here: remembered for the row.
  if (Replied() && Negative()) g_rowRefused = true;
  const std::int32_t index = ScratchTableIndex();
  {
    auto lock = RecordsLock();
    ScratchParameter.ObjectIndex = row->CodeOpenCan;
    ScratchParameter.Kind = IsTableRow(*row) ? ParamKind::Table : ParamKind::None;
  }
  // The element at the scratch index is copied into row->Value first, so the 31 request carries
  // that element.
  if (IsTableRow(*row) && index >= 0 && static_cast<std::size_t>(index) < row->TableValues.size())
    row->Value = row->TableValues[static_cast<std::size_t>(index)];
  Send(31, row->Value);
  // Table rows stay in 140 for their next element: a three-element table sends indexes 0, 1 and 2
  // and moves to 141 after index 2.
  if (IsTableRow(*row) && static_cast<std::uint32_t>(index + 1) < row->TableCount()) {
    SetScratchTableIndex(index + 1);
    return;
  }
  Go(141);
}

void State141() {
  if (!Awaited()) return;
  // Cells are marked 1-based, so row SequenceIndex 0 is cell 1.
  if (Negative() || g_rowRefused) Call(PV().FileMarkCellError, SequenceIndex + 1);
  ReplyNegative.store(0);
  g_rowRefused = false;
  ++SequenceIndex;
  if (SkipToSendableRow()) {
    const FileParamRecord& row = FileParams[static_cast<std::size_t>(CurrentFileRow)];
    Call(PV().FileCommLabel, row.Name);
    if (g_fileBarPosition < FileParamCount()) ShowFileBar(g_fileBarPosition + 1);
    AimScratchAt(row, 0);
    Go(140);
    return;
  }
  FinishFileSend();
}

// Operation 17.
void AskFileRowValue(const FileParamRecord& row) {
  if (IsTableRow(row))
    Send(58, 1);
  else
    Send(9, 1);
}

void StartFileVerify() {
  if (FileParams.empty()) {
    CurrentOperation.store(Op::None);
    return;
  }
  AbortEnabled.store(1);
  SequenceIndex = 0;
  // With nothing left to verify, the engine goes idle at once.
  if (!SkipToSendableRow()) {
    Go(kStateIdle);
    CurrentOperation.store(Op::None);
    EndFileOperation();
    return;
  }
  const FileParamRecord& row = FileParams[static_cast<std::size_t>(CurrentFileRow)];
  AimScratchAt(row, 0);
  AskFileRowValue(row);
  Go(150);
}

void State150() {
  if (!Awaited()) return;
  FileParamRecord* row = FileRow();
  if (!row) {
    Go(kStateIdle);
    CurrentOperation.store(Op::None);
    EndFileOperation();
    return;
  }
  std::int32_t index = 0;
  std::uint32_t read = 0;
  {
    auto lock = RecordsLock();
    index = ScratchParameter.TableIndex;
    read = ScratchParameter.Value;
  }
  // The value the controller returned in the scratch record is compared with the file's value,
  // element by element for tables; a mismatch marks the cell.
  if (IsTableRow(*row) && index >= 0 && static_cast<std::size_t>(index) < row->TableValues.size())
    row->Value = row->TableValues[static_cast<std::size_t>(index)];
  if (read != static_cast<std::uint32_t>(row->Value)) Call(PV().FileMarkCellError, SequenceIndex + 1);
  ShowFileBar(SequenceIndex);
  Call(PV().FileCommLabel, row->Name);
  if (IsTableRow(*row) && static_cast<std::uint32_t>(index + 1) < row->TableCount()) {
    SetScratchTableIndex(index + 1);
  } else {
    ++SequenceIndex;
    if (!SkipToSendableRow()) {
      EndFileOperation();
      Go(kStateIdle);
      TickCount = 0;
      CurrentOperation.store(Op::None);
      return;
    }
    AimScratchAt(FileParams[static_cast<std::size_t>(CurrentFileRow)], 0);
  }
  // Asks for either the next element or the first element of the next row; the reply comes back to
  // state 150.
  AskFileRowValue(FileParams[static_cast<std::size_t>(CurrentFileRow)]);
}

// Operations 20, 21 and 22: one request each.
void StartChecksum() {
  // The checksum and its label are cleared before the request, so an earlier value is not shown
  // while the request runs.
  ParamChecksum.store(0);
  Call(PV().LabelChk, std::string());
  Send(38, 0);
  Go(165);
  AbortEnabled.store(0);
}

void StartAccessCommand() {
  Send(35, 0);
  Go(163);
  AbortEnabled.store(0);
}

void StartSerialNumber() {
  DeviceSerialNumber.store(0);
  Send(39, 0);
  Go(166);
  AbortEnabled.store(0);
}

// The common end of 163, 165 and 166; true when the reply was a refusal.
void RoutingRefusals() { AbortEnabled.store(1); }

// The shared end of the command replies: returns whether the reply was refused, and clears the
// refusal and goes idle in both cases.
bool TakeCommandReply() {
  const bool refused = Negative();
  ClearRefusal();
  TickCount = 0;
  Go(kStateIdle);
  return refused;
}

void State165() {
  if (!Awaited(&RoutingRefusals)) return;
  const bool refused = TakeCommandReply();
  CurrentOperation.store(Op::None);
  if (refused) {
    Call(PV().ErrorBox, LanguageText(TxtCommandRefused) + ": PARAMETER CHECKSUM");
    return;
  }
  char hex[9];
  // Written as eight uppercase hex digits, so 0x1A2B shows as 00001A2B; the nine-byte buffer holds
  // them plus the terminator.
  std::snprintf(hex, sizeof hex, "%08X", static_cast<std::uint32_t>(ParamChecksum.load()));
  Call(PV().LabelChk, std::string(hex));
  Call(PV().ShowPanelChk);
}

void State163() {
  if (!Awaited(&RoutingRefusals)) return;
  const bool refused = TakeCommandReply();
  // PasswordSent is set even when the command is refused; a refusal also resets the window's
  // password.
  PasswordSent = 1;
  CurrentOperation.store(Op::None);
  if (refused) {
    Call(V().MessageWindow, std::string("Password not accepted by the chopper"), std::string("Error"));
    Call(PV().ResetPassWord);
  }
}

void State166() {
  if (!Awaited()) return;
  const bool refused = TakeCommandReply();
  CurrentOperation.store(Op::None);
  if (refused) {
    Call(PV().ErrorBox, LanguageText(TxtCommandRefused) + ": SERIAL NUMBER");
    return;
  }
  Call(PV().LabelSN, std::to_string(static_cast<std::uint32_t>(DeviceSerialNumber.load())));
  Call(PV().ShowPanelSN);
}

// Operation 1.
void StartListRead() {
  Call(PV().CommLabel, LanguageText(TxtPleaseWait));
  Call(PV().ShowCommLabel, true);
  Call(PV().ShowParamBar, true);
  ShowParamBar(0);
  // KoPulsanti here and OkPulsanti in EndAtIdle bracket the read; 32(0) asks for the menu-name
  // count that State120 takes.
  Call(PV().KoPulsanti);
  Send(32, 0);
  Go(120);
  AbortEnabled.store(0);
}

}  // namespace

}  // namespace engine::params

namespace engine {

bool WriteUnanswered() {
  if (CurrentOperation.load() == Op::WriteParameter) return true;
  const std::int32_t state = ConnectionState.load();
  const auto writing = [](std::int32_t s) { return s >= 20 && s <= 23; };
  // A write counts as unanswered while operation 8 is current, in states 20 to 23, or in state 254
  // when TimedOutState is one of 20 to 23.
  return writing(state) || (state == 254 && writing(TimedOutState));
}

std::uint32_t LastWrittenValue() { return params::g_lastWrittenValue; }

void InstallParameterOperations() {
  using namespace params;
  // Reset before registering, so a reinstall starts with no last written value.
  g_lastWrittenValue = 0;
  InstallListReadStates();
  RegisterState(20, &State20);
  RegisterState(21, &State21);
  RegisterState(22, &State22);
  RegisterState(23, &State23);
  RegisterState(30, &State30);
  RegisterState(31, &State31);
  RegisterState(140, &State140);
  RegisterState(141, &State141);
  RegisterState(150, &State150);
  RegisterState(163, &State163);
  RegisterState(165, &State165);
  RegisterState(166, &State166);
  RegisterOperation(Op::ReadParameterList, &StartListRead);
  RegisterOperation(Op::WriteParameter, &StartWrite);
  RegisterOperation(Op::StoreParameters, &StartStore);
  RegisterOperation(Op::EndParameterEditing, &StartEndOfEditing);
  RegisterOperation(Op::SendParameterFile, &StartFileSend);
  RegisterOperation(Op::ClearEeprom, &StartRestoreDefaults);
  RegisterOperation(Op::VerifyParameterFile, &StartFileVerify);
  RegisterOperation(Op::ReadParameterChecksum, &StartChecksum);
  RegisterOperation(Op::SendStoredPassword, &StartAccessCommand);
  RegisterOperation(Op::ReadSerialNumber, &StartSerialNumber);
}

}  // namespace engine
