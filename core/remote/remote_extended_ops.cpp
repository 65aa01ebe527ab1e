// Operations of the remote protocol that complete what the parameter window
// can export: the extended description of every parameter (18, "Receive PAR
// EXT") and the controller's alarm-code table (19, "Receive ALL EXT").

#include <algorithm>

#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_view.h"
#include "core/remote/alarm_code_table.h"
#include "core/remote/remote_cursor.h"
#include "core/remote/remote_extended_ops.h"
#include "core/remote/remote_hooks.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "foundation/language_texts.h"
#include "foundation/name_tables.h"

namespace remote {

// A named namespace: unity builds merge the anonymous ones of a folder.
namespace extended_ops {

using namespace remote::hooks;

// Reply states under which the answers are dispatched; the older and newer alarm-table layouts
// each have their own entry and text state.
constexpr std::int8_t kStateAlarmCount = 49;
constexpr std::int8_t kStateDescription = 50;
constexpr std::int8_t kStateValueList = 51;
constexpr std::int8_t kStateOlderEntry = 52;
constexpr std::int8_t kStateOlderText = 53;
constexpr std::int8_t kStateNewerEntry = 59;
constexpr std::int8_t kStateNewerText = 60;

// Leading byte of each request; the arguments follow as HexArg pieces.
constexpr char kDescriptionCommand = static_cast<char>(0xE7);
constexpr char kValueListCommand = static_cast<char>(0xE8);
constexpr char kAlarmCountCommand = static_cast<char>(0xE6);
constexpr char kOlderEntryCommand = static_cast<char>(0xE9);
constexpr char kOlderTextCommand = static_cast<char>(0xEA);
constexpr char kNewerEntryCommand = static_cast<char>(0xED);
constexpr char kNewerTextCommand = static_cast<char>(0xEE);

// A description reply with this object index ends the whole read at once and withdraws the
// extended save.
constexpr std::int32_t kNotServedIndex = 0x20FF;
constexpr std::uint8_t kNewerTableMark = 230;
constexpr std::size_t kOlderTableSize = 255;
constexpr std::uint32_t kOlderEndCode = 255;
constexpr std::uint32_t kNewerEndCode = 0xFFFF;
constexpr std::uint32_t kFirstTextedMakerCode = 100;
constexpr std::uint16_t kTextParts = 3;

ParameterView& PV() { return ParameterViewHooks(); }

void ShowProgress(int position, int max) { Fire(PV().ParamBar, position, max); }

void HideProgress() {
  Fire(PV().ShowParamBar, false);
  Fire(PV().ShowCommLabel, false);
  Fire(PV().CommLabel, std::string());
}

// ---- extended parameter descriptions (18) ---------------------------------

int g_parExtBarMax = 0;

// Clamped to the list's size, so a ParameterCount larger than a shrunk list never indexes past it.
std::size_t RecordsToDescribe() {
  auto lock = RecordsLock();
  return std::min<std::size_t>(ParameterCount, ParameterList.size());
}

// Row and menu of record `index` as message arguments ("" when the list is gone).
std::string RecordAddress(std::size_t index) {
  auto lock = RecordsLock();
  if (index >= ParameterList.size()) return {};
  const ParameterRecord& r = ParameterList[index];
  return HexArg(r.Position) + HexArg(r.MenuCode);
}

// The list vanished under the read (a new controller dropped it): stop
// without claiming anything.
void AbandonParExt() {
  HideProgress();
  EndOperation();
}

// RemoteRow is both the record index and the row the reply states write into; CurrentParameter
// mirrors it.
void RequestDescription() {
  CurrentParameter.store(RemoteRow);
  const std::string address = RecordAddress(RemoteRow);
  // An empty address means the list shrank below RemoteRow, so the operation is abandoned instead
  // of sending a request without its address.
  if (address.empty()) return AbandonParExt();
  Send(std::string(1, kDescriptionCommand) + address + HexArg(0), kStateDescription);
}

void RequestValueListItem() {
  const std::string address = RecordAddress(RemoteRow);
  if (address.empty()) return AbandonParExt();
  // RemoteGridRow is the value-list entry asked for, sent as the third argument.
  Send(std::string(1, kValueListCommand) + address + HexArg(static_cast<std::uint32_t>(RemoteGridRow)),
       kStateValueList);
}

// Reached only after every record up to RecordsToDescribe has been answered, so ExtInfoReady is
// set only by a full pass.
void EndParExt() {
  EndOperation();
  ParametersLoaded.store(1);
  HideProgress();
  ExtInfoReady = 1;
  Fire(PV().EnableSaveExtended);
}

void NextDescription() {
  // With 3 records, rows 0, 1 and 2 are asked; the third call finds 3 < 3 false and ends.
  ++RemoteRow;
  if (RemoteRow < RecordsToDescribe())
    RequestDescription();
  else
    EndParExt();
}

void StartParExt() {
  Fire(PV().KoPulsanti);
  // The bar's maximum is fixed here from ParameterCount; StateDescription clamps its position to
  // it should the list change.
  g_parExtBarMax = ParameterCount;
  ShowProgress(0, g_parExtBarMax);
  Fire(PV().CommLabel, Language(TxtPleaseWait));
  RemoteRow = 0;
  RemoteGridRow = 0;
  // An empty list ends at once without marking anything loaded.
  if (RecordsToDescribe() == 0) return AbandonParExt();
  RequestDescription();
}

// State 50: the description of one parameter.
void StateDescription() {
  // Object index low byte first: bytes 0x34, 0x12 give 0x1234.
  const std::int32_t objectIndex = ReplyByte(0) + ReplyByte(1) * 256;
  bool valueList = false;
  {
    auto lock = RecordsLock();
    // The list may have shrunk since the request; the lock is released first so AbandonParExt
    // fires its hooks without holding it.
    if (RemoteRow >= ParameterList.size()) {
      lock.unlock();
      return AbandonParExt();
    }
    ParameterRecord& r = ParameterList[RemoteRow];
    r.ObjectIndex = objectIndex;
    if (objectIndex != kNotServedIndex) {
      // Only the low bytes here; a 16-bit parameter gets its high bytes added in state 51.
      r.Max = ReplyByte(2);
      r.Min = ReplyByte(3);
      r.HasValueList = ReplyByte(4) & 1;
      r.Is16Bit = (ReplyByte(4) >> 1) & 1;
      r.Default = ReplyByte(5);
      // The value-list read also runs for 16-bit parameters, where its single reply carries high
      // bytes instead of codes.
      valueList = r.HasValueList || r.Is16Bit || r.Kind == ParamKind::Enumeration ||
                  r.Kind == ParamKind::ControllerEnumeration;
      // The list keeps this size even when a high byte raises Max later.
      if (valueList) r.ValueCodes.assign(r.Max + 1, 0);
    }
  }
  // For a not-served index ExtInfoReady is cleared, the extended save disabled and no further
  // record is asked.
  if (objectIndex == kNotServedIndex) {
    Fire(PV().CommLabel, std::string());
    ExtInfoReady = 0;
    Fire(PV().DisableSaveExtended);
    EndOperation();
    return;
  }
  // RemoteRow + 1 records are done, clamped to the maximum taken at the start.
  ShowProgress(std::min<int>(RemoteRow + 1, g_parExtBarMax), g_parExtBarMax);
  if (!valueList) return NextDescription();
  // Value-list entries count from 0 again for each parameter.
  RemoteGridRow = 0;
  RequestValueListItem();
}

// State 51: one value code, or the high bytes of a 16-bit parameter.
void StateValueList() {
  bool more = false;
  {
    auto lock = RecordsLock();
    if (RemoteRow >= ParameterList.size()) {
      lock.unlock();
      return AbandonParExt();
    }
    ParameterRecord& r = ParameterList[RemoteRow];
    // One reply adds the high bytes: Max low byte 0x10 plus byte 0x02 gives 0x0210 = 528; more
    // stays false, so the next parameter follows.
    if (r.Is16Bit) {
      r.Max += static_cast<std::uint32_t>(ReplyByte(0)) * 256;
      r.Min += static_cast<std::uint32_t>(ReplyByte(1)) * 256;
      // The sum is cast back to int16, so a high byte of 0x80 or more gives a negative Default.
      r.Default = static_cast<std::int16_t>(static_cast<std::uint16_t>(r.Default) + ReplyByte(2) * 256);
    } else {
      const auto entry = static_cast<std::size_t>(RemoteGridRow);
      if (entry < r.ValueCodes.size()) r.ValueCodes[entry] = ReplyByte(0);
      ++RemoteGridRow;
      const auto next = static_cast<std::size_t>(RemoteGridRow);
      // Entries run from 0 to Max inclusive, bounded also by ValueCodes' size: Max 3 means four
      // requests, entries 0 to 3.
      more = next <= r.Max && next < r.ValueCodes.size();
    }
  }
  if (more)
    RequestValueListItem();
  else
    NextDescription();
}

// ---- alarm-code table (19) ------------------------------------------------

bool g_newerTable = false;

// These selectors pick command and reply state by the layout chosen in state 49.
char EntryCommand() { return g_newerTable ? kNewerEntryCommand : kOlderEntryCommand; }
char TextCommand() { return g_newerTable ? kNewerTextCommand : kOlderTextCommand; }
std::int8_t EntryState() { return g_newerTable ? kStateNewerEntry : kStateOlderEntry; }
std::int8_t TextState() { return g_newerTable ? kStateNewerText : kStateOlderText; }
// The bar's maximum is the table's room, not the number of entries actually read.
int TableBarMax() { return static_cast<int>(AlarmCodeTable.size()); }

void EndAllExt() {
  // RemoteEntryCount counts the stored entries; an end code itself is not counted.
  AlarmCodeCount = static_cast<std::uint16_t>(std::min<std::size_t>(RemoteEntryCount, AlarmCodeTable.size()));
  EndOperation();
  HideProgress();
  Fire(PV().EnableSaveAllExt);
}

// The table filled its room without the end value: keep what was read and say so.
void EndFullTable() {
  EndAllExt();
  ModalGuard modal;
  Fire(Engine().WarningBox, "The controller's alarm-code table ended without its end mark after " +
                                std::to_string(AlarmCodeCount) + " entries; the entries read are kept.");
}

// Entry numbers go high byte, 00, low byte.
void RequestEntry() {
  // Entry 0x0102 is sent as HexArg(0x01), HexArg(0), HexArg(0x02).
  Send(std::string(1, EntryCommand()) + HexArg(RemoteEntryCount >> 8) + HexArg(0) + HexArg(RemoteEntryCount & 0xFF),
       EntryState());
}

void NextEntry() {
  // AlarmCursor advances once per stored entry; reaching the table's room without an end code ends
  // as a full table with the warning.
  ++AlarmCursor;
  if (AlarmCursor >= AlarmCodeTable.size()) return EndFullTable();
  RequestEntry();
}

// Maker code low byte, the part number 0-2 held in RemoteRow, then the high byte.
void RequestTextPart(std::uint32_t makerCode) {
  Send(std::string(1, TextCommand()) + HexArg(makerCode & 0xFF) + HexArg(RemoteRow) + HexArg(makerCode >> 8),
       TextState());
}

void StartAllExt() {
  Fire(PV().KoPulsanti);
  Fire(PV().CommLabel, Language(TxtPleaseWait));
  RemoteRow = 0;
  // RemoteRow is reused as the text-part counter and RemoteEntryCount as the entry number sent.
  RemoteEntryCount = 0;
  Send(std::string(1, kAlarmCountCommand) + HexArg(0) + HexArg(0) + HexArg(0), kStateAlarmCount);
}

// State 49: a newer controller announces its number of entries.
void StateAlarmCount() {
  // Any other first byte means an older controller with a fixed 255-entry table.
  g_newerTable = ReplyByte(0) == kNewerTableMark;
  // Bytes 230, 0x2C, 0x01 announce a newer table of 44 + 256 = 300 entries.
  const std::size_t size = g_newerTable ? ReplyByte(1) + ReplyByte(2) * 256u : kOlderTableSize;
  // Replaced whole with default entries, so places past the end code stay empty.
  AlarmCodeTable.assign(size, AlarmInfo{});
  AlarmCodeCount = 0;
  AlarmCursor = 0;
  ShowProgress(0, TableBarMax());
  // A newer controller announcing 0 entries ends at once with the full-table warning for 0
  // entries.
  if (AlarmCodeTable.empty()) return EndFullTable();
  RequestEntry();
}

// States 52 and 59: one entry of the table.
void TakeEntry(std::uint32_t makerCode, bool endValue, AlarmInfo filled) {
  // An end code stores nothing; AlarmCodeCount then takes the entries already stored.
  if (endValue) return EndAllExt();
  if (AlarmCursor >= AlarmCodeTable.size()) return EndFullTable();
  AlarmInfo& entry = AlarmCodeTable[AlarmCursor];
  // The reply's fields replace the whole entry, old text included; MakerCode is set afterwards
  // since the filled record leaves it 0.
  entry = std::move(filled);
  entry.MakerCode = makerCode;
  ++RemoteEntryCount;
  ShowProgress(std::min<int>(RemoteEntryCount, TableBarMax()), TableBarMax());
  // Maker 42 is named from AlarmNameTable with no text request; maker 150 reads its text in three
  // parts.
  if (makerCode < kFirstTextedMakerCode) {
    entry.Text = AlarmNameTable[makerCode];
    return NextEntry();
  }
  // Each texted entry restarts at part 0.
  RemoteRow = 0;
  RequestTextPart(makerCode);
}

void StateOlderEntry() {
  const std::uint32_t maker = ReplyByte(0);
  AlarmInfo filled;
  // Older layout: one-byte maker code, so its end code is 255, then open code low byte first, TQD
  // code, flash code and flags.
  filled.OpenCode = ReplyByte(1) + ReplyByte(2) * 256u;
  filled.TqdCode = ReplyByte(3);
  filled.FlashCode = ReplyByte(4);
  filled.Flags = ReplyByte(5);
  TakeEntry(maker, maker == kOlderEndCode, std::move(filled));
}

void StateNewerEntry() {
  // Newer layout: two-byte maker code with end code 0xFFFF, and no flash code, which stays 0.
  const std::uint32_t maker = ReplyByte(0) + ReplyByte(1) * 256u;
  AlarmInfo filled;
  filled.OpenCode = ReplyByte(2) + ReplyByte(3) * 256u;
  filled.TqdCode = ReplyByte(4);
  filled.Flags = ReplyByte(5);
  TakeEntry(maker, maker == kNewerEndCode, std::move(filled));
}

// States 53 and 60: six characters of parts 0 and 1, five of part 2.
void StateText() {
  if (AlarmCursor >= AlarmCodeTable.size()) return EndFullTable();
  AlarmInfo& entry = AlarmCodeTable[AlarmCursor];
  // A texted entry thus gets 6 + 6 + 5 = 17 characters, appended byte for byte without trimming.
  const int characters = RemoteRow < 2 ? 6 : 5;
  for (int k = 0; k < characters; ++k) entry.Text += static_cast<char>(ReplyByte(k));
  ++RemoteRow;
  if (RemoteRow >= kTextParts) return NextEntry();
  RequestTextPart(entry.MakerCode);
}

}  // namespace extended_ops

// Both layouts share StateText, since only the request command and reply state differ between
// them.
void InstallExtendedOperations() {
  using namespace extended_ops;
  RegisterOperation(Op::ReceiveParExt, &StartParExt);
  RegisterState(kStateDescription, &StateDescription);
  RegisterState(kStateValueList, &StateValueList);
  RegisterOperation(Op::ReceiveAllExt, &StartAllExt);
  RegisterState(kStateAlarmCount, &StateAlarmCount);
  RegisterState(kStateOlderEntry, &StateOlderEntry);
  RegisterState(kStateOlderText, &StateText);
  RegisterState(kStateNewerEntry, &StateNewerEntry);
  RegisterState(kStateNewerText, &StateText);
}

}  // namespace remote
