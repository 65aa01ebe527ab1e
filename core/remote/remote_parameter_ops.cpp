// Operations 1, 8, 9 and 12 of the remote protocol: the parameter list read
// (also the variant that takes a loaded file's values), one value written and
// read back with the walk that learns an enumeration's texts, Memory Restore,
// storing and the end of editing.

#include <algorithm>

#include "core/access/access_rules.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_view.h"
#include "core/remote/remote_cursor.h"
#include "core/remote/remote_hooks.h"
#include "core/remote/remote_parameter_steps.h"
#include "core/remote/remote_parameters.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "core/engine/main_commands_gates.h"
#include "core/engine/main_globals.h"
#include "foundation/file_params.h"
#include "foundation/language_texts.h"
#include "foundation/name_tables.h"
#include "core/engine/param_form_commands.h"
#include "foundation/value_format.h"

std::uint8_t RemoteCountPending = 1;
std::uint8_t RemoteMenuSizesPending = 1;
std::uint8_t StoreAsked = 0;
std::uint8_t ReconnectAfterStore = 0;
std::int32_t RestoreCursor = 0;
std::uint8_t EnumScanStep = 1;
std::uint8_t EnumSavedValue = 0;
std::uint8_t FileWriteStep = 0;

RemoteParameterView& RemoteParameterViewHooks() {
  static RemoteParameterView view;
  return view;
}

namespace remote::params {

namespace {

using namespace remote::hooks;

constexpr std::int8_t kStateDescriptor = 5;
constexpr std::int8_t kStateSizes = 6;
constexpr std::int8_t kStateParamName = 8;
constexpr std::int8_t kStateValue = 10;
constexpr std::int8_t kStateValueWritten = 11;
constexpr std::int8_t kStateWritten = 13;
constexpr std::int8_t kStateStored = 16;

constexpr char kDescriptorCommand = 0x40;
constexpr std::uint8_t kServed = 255;
constexpr std::uint8_t kNoParameter = 255;
constexpr std::uint8_t kCountNotGiven = 254;
constexpr std::uint8_t kSizeUnknown = 255;
constexpr std::uint8_t kAllMenus = 255;
constexpr std::uint8_t kAfterLastMenu = 255;
constexpr std::uint16_t kCountPlaceholder = 1000;
constexpr std::uint8_t kFirstNamedByController = 160;
constexpr std::size_t kMarkerReplyLength = 18;
constexpr std::uint8_t kAskSaveMarker = 0x55;
constexpr std::uint8_t kDeviceTypeMarker = 0x66;
constexpr std::uint8_t kClearsTesterMarker = 0x77;
constexpr int kRemoteMenus = 6;

ParameterView& ListView() { return ParameterViewHooks(); }

// The count was not given: the list is sized by the menus once they are known.
bool g_countFromSizes = false;
// The read started with a file loaded: it takes the file's values.
bool g_readWithFile = false;
// The file row whose value is being written (FileWriteStep).
std::int32_t g_writeFileRow = -1;
std::int32_t g_barPosition = 0;
std::int32_t g_barMaximum = 0;
// The enumeration walk: the value last written, its largest value, and
// whether 254 has been tried after a 0 for 255.
std::uint8_t g_walkWritten = 0;
std::uint8_t g_walkLast = 0;
bool g_walkTried254 = false;
// The record being walked, kNoRecord between walks.
std::int32_t g_walkRecord = kNoRecord;
// A walk a lost connection left unfinished: its record, kNoRecord when none,
// and the earlier value the controller is still to get back.
std::int32_t g_walkPutBack = kNoRecord;
std::uint8_t g_walkPutBackValue = 0;

bool ValidRecord(std::int32_t index) { return index >= 0 && static_cast<std::size_t>(index) < ParameterList.size(); }

// The menu's slot (0-5) of a menu code of the protocol, -1 for any other.
int MenuSlot(std::uint8_t code) {
  const int slot = NumMenuIndex(code);
  return slot >= 0 && slot < kRemoteMenus ? slot : -1;
}
bool MenuAbsent(int slot) { return MenuParameterCount[static_cast<std::size_t>(slot)] >= ParameterCount; }

std::string DescriptorRequest(std::uint32_t row, std::uint32_t code) {
  return std::string(1, kDescriptorCommand) + HexArg(row) + HexArg(code);
}
std::string CursorArgs() { return HexArg(RemoteRow) + HexArg(RemoteMenuCode); }

// "RR MM" of a record: its place in its menu and the menu's code.
std::string RecordArgs(std::int32_t index) {
  auto lock = RecordsLock();
  const ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
  return HexArg(r.Position) + HexArg(r.MenuCode);
}

void ShowBar(std::int32_t position) {
  g_barPosition = position;
  Fire(ListView().ParamBar, static_cast<int>(position), static_cast<int>(g_barMaximum));
}

void ShowName(const std::string& name) { Fire(ListView().CommLabel, name); }

const std::string* ValueName(std::uint8_t code) {
  return &ValueNameTable[code < ValueNameTable.size() ? code : static_cast<std::size_t>(kUnknownValueName)];
}

void AllocateList() {
  std::vector<ParameterRecord> list = InitParametro(ParameterCount);
  auto lock = RecordsLock();
  ParameterList = std::move(list);
  ParameterListAllocated = 1;
}

// From RemoteMenuCode on, passes over the menus not to be read (absent or not
// asked), and over the records of a skipped menu already read. False when no
// menu is left.
bool SkipMenus() {
  while (RemoteMenuCode != kAfterLastMenu) {
    const int slot = MenuSlot(RemoteMenuCode);
    if (slot < 0) break;
    const std::size_t s = static_cast<std::size_t>(slot);
    if (!MenuAbsent(slot) && MenuToReceive[s]) return true;
    if (!MenuAbsent(slot) && MenuPresent[s])
      CurrentParameter.store(CurrentParameter.load() + MenuParameterCount[s] + 1);
    MenuToReceive[s] = 0;
    PiuMenuIndex(RemoteMenuCode);
  }
  RemoteMenuCode = kAfterLastMenu;
  return false;
}

// The rows of the menus asked for, at most the count.
std::int32_t RowsToRead() {
  std::int32_t rows = 0;
  for (int slot = 0; slot < kRemoteMenus; ++slot)
    if (!MenuAbsent(slot) && MenuToReceive[static_cast<std::size_t>(slot)])
      rows += MenuParameterCount[static_cast<std::size_t>(slot)] + 1;
  return std::min<std::int32_t>(rows, ParameterCount);
}

// The read ends without a list.
void DropRead(bool afterO) {
  if (afterO)
    SendAfterO("5", kRemoteIdle);
  else
    Send("5", kRemoteIdle);
  CurrentOperation.store(Op::None);
  HideListProgress();
  CancellaParametri();
}

void FinishList(bool afterO) {
  if (afterO)
    SendAfterO("5", kRemoteIdle);
  else
    Send("5", kRemoteIdle);
  CurrentOperation.store(Op::None);
  ParametersLoaded.store(1);
  Fire(ListView().ScriviParametri, true);
  HideListProgress();
  if (g_readWithFile) {
    ReleaseFileParams();
    FileLoaded = 0;
    g_readWithFile = false;
  }
}

// A reply names a row past the list: the controller's menus hold more than it
// announced. Nothing is written past the list; the read is refused.
void RefuseOverrun() {
  Fire(Engine().MessageWindow, std::string("Parameter list longer than announced: reception stopped"),
       std::string("Parameters"));
  DropRead(true);
}

// Row 0 of the first menu to read, or the end when none is left.
void BeginMenus(bool afterSizes) {
  CurrentParameter.store(0);
  RemoteRow = 0;
  RemoteGridRow = 0;
  RemoteMenuCode = 0;
  if (!SkipMenus()) {
    if (afterSizes)
      DropRead(true);
    else
      FinishList(false);
    return;
  }
  g_barMaximum = RowsToRead();
  ShowBar(0);
  if (afterSizes) {
    RemoteMenuSizesPending = 0;
    SendAfterO(DescriptorRequest(RemoteRow, RemoteMenuCode) + HexArg(RemoteMenuCode), kStateDescriptor);
  } else {
    Send(DescriptorRequest(RemoteRow, RemoteMenuCode), kStateDescriptor);
  }
}

// Operation 1.
void StartReadList() {
  Fire(ListView().KoPulsanti);
  Fire(ListView().ShowCommLabel, true);
  ShowName(Language(TxtPleaseWait));
  RemoteRow = 0;
  RemoteGridRow = 0;
  RemoteMenuCode = 0;
  RemoteStepO = 0;
  FileWriteStep = 0;
  g_readWithFile = FileLoaded != 0;
  if (!ParameterListAllocated) RemoteCountPending = 1;
  if (RemoteCountPending) {
    if (g_readWithFile) {
      StartFileCheck(FileFlow::ListRead);
      return;
    }
    Fire(ListView().ShowParamBar, true);
    Send(DescriptorRequest(0, kAllMenus), kStateSizes);
    return;
  }
  Fire(ListView().ShowParamBar, true);
  BeginMenus(false);
}

// State 6: the number of parameters, then the highest row of each menu.
void StateSizes() {
  if (ReplyByte(0) != kServed) {
    DropRead(false);
    return;
  }
  const std::uint8_t d1 = ReplyByte(1);
  if (RemoteCountPending) {
    RemoteCountPending = 0;
    RemoteMenuSizesPending = 1;
    g_countFromSizes = d1 == kCountNotGiven;
    ParameterCount = g_countFromSizes ? kCountPlaceholder : static_cast<std::uint16_t>(d1 + 1);
    if (!g_countFromSizes) AllocateList();
    RemoteMenuCode = 0;
    RemoteRow = 0;
    RemoteGridRow = 0;
    SendAfterO(DescriptorRequest(0xFF, RemoteMenuCode), kStateSizes);
    return;
  }
  const int slot = MenuSlot(RemoteMenuCode);
  if (slot < 0) {
    DropRead(true);
    return;
  }
  PiuMenuIndex(RemoteMenuCode);
  MenuParameterCount[static_cast<std::size_t>(slot)] = d1 + 1 == ParameterCount ? d1 + 1 : d1;
  if (RemoteMenuCode != kAfterLastMenu) {
    SendAfterO(DescriptorRequest(0xFF, RemoteMenuCode), kStateSizes);
    return;
  }
  if (g_countFromSizes) {
    // Without a count the list holds what the menus announce; a menu of
    // unknown size is taken as absent rather than as 256 rows.
    g_countFromSizes = false;
    std::uint16_t sum = 0;
    for (int s = 0; s < kRemoteMenus; ++s)
      if (MenuParameterCount[static_cast<std::size_t>(s)] != kSizeUnknown)
        sum = static_cast<std::uint16_t>(sum + MenuParameterCount[static_cast<std::size_t>(s)] + 1);
    ParameterCount = sum;
    for (int s = 0; s < kRemoteMenus; ++s)
      if (MenuParameterCount[static_cast<std::size_t>(s)] == kSizeUnknown)
        MenuParameterCount[static_cast<std::size_t>(s)] = ParameterCount;
    AllocateList();
  }
  BeginMenus(true);
}

// Past the current row with a file loaded: `recordMade` when the row took a
// record. A menu that ends keeps the rows that got records.
void AdvanceFileRead(bool recordMade) {
  if (recordMade) {
    CurrentParameter.store(CurrentParameter.load() + 1);
    ++RemoteGridRow;
  }
  ++RemoteRow;
  const int slot = MenuSlot(RemoteMenuCode);
  if (slot < 0) {
    DropRead(true);
    return;
  }
  const std::size_t s = static_cast<std::size_t>(slot);
  if (RemoteRow > MenuParameterCount[s]) {
    if (RemoteGridRow > 0) {
      MenuParameterCount[s] = static_cast<std::uint16_t>(RemoteGridRow - 1);
      MenuPresent[s] = 1;
    } else {
      MenuParameterCount[s] = ParameterCount;
      MenuPresent[s] = 0;
    }
    MenuToReceive[s] = 0;
    PiuMenuIndex(RemoteMenuCode);
    RemoteRow = 0;
    RemoteGridRow = 0;
    if (!SkipMenus()) {
      FinishList(true);
      return;
    }
  }
  SendAfterO(DescriptorRequest(RemoteRow, RemoteMenuCode), kStateDescriptor);
}

// A name without the blanks around it (the packed text carries trailing ones).
std::string BareName(const std::string& text) {
  std::string bare = TogliVuoti(text);
  bare.erase(bare.find_last_not_of(' ') + 1);
  return bare;
}

std::int32_t FindFileRow(std::uint8_t code, const std::string* name) {
  const std::string wanted = name ? BareName(*name) : std::string();
  for (std::size_t i = 0; i < FileParams.size(); ++i) {
    const FileParamRecord& row = FileParams[i];
    if (row.Skip || row.Menu != RemoteMenuCode) continue;
    if (name ? BareName(row.Name) == wanted : row.Code == code) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// The file's row for the record just described: an enumeration or number
// is written and read back, any other kind takes the file's value as it is.
void TakeFileRow(std::int32_t fileRow) {
  if (fileRow < 0) {
    AdvanceFileRead(false);
    return;
  }
  const std::int32_t index = CurrentParameter.load();
  std::uint8_t kind = 0;
  {
    auto lock = RecordsLock();
    kind = ParameterList[static_cast<std::size_t>(index)].Kind;
  }
  if (kind == ParamKind::Enumeration || kind == ParamKind::WrappingNumber || kind == ParamKind::ControllerEnumeration) {
    FileWriteStep = 2;
    g_writeFileRow = fileRow;
    Send("B" + CursorArgs(), kStateValue);
    return;
  }
  {
    auto lock = RecordsLock();
    ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
    r.Raw[0] = static_cast<std::uint8_t>(FileParams[static_cast<std::size_t>(fileRow)].Value & 0xFF);
    r.StoredValue = r.Raw[0];
    FormatParamValue(r, false);
  }
  AdvanceFileRead(true);
}

// d0 = 255 in the middle of a menu: the menu ends here, with the rows read.
void MenuEndedEarly() {
  const int slot = MenuSlot(RemoteMenuCode);
  if (slot >= 0) {
    const std::size_t s = static_cast<std::size_t>(slot);
    if (RemoteGridRow > 0) {
      MenuParameterCount[s] = static_cast<std::uint16_t>(RemoteGridRow - 1);
      MenuPresent[s] = 1;
    } else {
      MenuParameterCount[s] = ParameterCount;
    }
    MenuToReceive[s] = 0;
  }
  PiuMenuIndex(RemoteMenuCode);
  RemoteRow = 0;
  RemoteGridRow = 0;
  if (!SkipMenus()) {
    if (ParameterCount >= Access.Profile.NotAvailableCode)
      FinishList(RemoteStepO != 0);
    else
      DropRead(true);
    return;
  }
  SendAfterO(DescriptorRequest(RemoteRow, RemoteMenuCode), kStateDescriptor);
}

// State 5: a parameter's descriptor.
void StateDescriptor() {
  if (AcquireRemote) {
    AcquireRemote = 0;
    const std::int32_t index = CurrentParameter.load();
    if (!ValidRecord(index)) {
      EndOperation();
      return;
    }
    Send("H" + RecordArgs(index) + HexArg(EditedValueByte), kStateWritten);
    return;
  }
  if (CurrentOperation.load() != Op::ReadParameterList) {
    EndOperation();
    return;
  }
  const std::uint8_t code = ReplyByte(0);
  if (code == kNoParameter) {
    MenuEndedEarly();
    return;
  }
  const std::int32_t index = CurrentParameter.load();
  if (!ValidRecord(index)) {
    RefuseOverrun();
    return;
  }
  const std::uint8_t kind = ReplyByte(1);
  std::string name;
  {
    auto lock = RecordsLock();
    ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
    r.TesterItem = 0;
    r.Position = static_cast<std::uint8_t>(RemoteRow);
    r.TabIndex = static_cast<std::uint8_t>(RemoteGridRow);
    r.MenuCode = RemoteMenuCode;
    r.Code = code;
    if (code < kFirstNamedByController) r.Name = TogliVuoti(ParamNameTable[code]);
    name = r.Name;
    r.Kind = kind;
    if (kind == ParamKind::Enumeration || kind == ParamKind::ControllerEnumeration) r.Raw[1] = ReplyByte(3);
    if (kind == ParamKind::Number || kind == ParamKind::WrappingNumber) {
      r.Class = ReplyByte(2);
      r.Unit = ReplyByte(3);
      r.Scale = ReplyByte(4) * 256 + ReplyByte(5);
    }
  }
  if (code < kFirstNamedByController) ShowName(name);
  if (g_barPosition < g_barMaximum) ShowBar(g_barPosition + 1);
  if (code >= kFirstNamedByController) {
    Send("A" + CursorArgs(), kStateParamName);
  } else if (g_readWithFile) {
    TakeFileRow(FindFileRow(code, nullptr));
  } else {
    Send("B" + CursorArgs(), kStateValue);
  }
}

// State 8: the name of a code of 160 or more.
void StateParamName() {
  const std::int32_t index = CurrentParameter.load();
  if (!ValidRecord(index)) {
    RefuseOverrun();
    return;
  }
  const std::string name = ReplyPackedText();
  {
    auto lock = RecordsLock();
    ParameterList[static_cast<std::size_t>(index)].Name = name;
  }
  ShowName(name);
  if (g_readWithFile)
    TakeFileRow(FindFileRow(0, &name));
  else
    Send("B" + CursorArgs(), kStateValue);
}

void TakeValueBytes(ParameterRecord& r) {
  r.Raw[0] = ReplyByte(1);
  r.Raw[1] = ReplyByte(2);
  if (r.Kind == ParamKind::WrappingNumber) r.Raw[2] = ReplyByte(3);
}

// Steps 3 and 4 of a value read: the next row, or the next menu, or the end.
void NextRow() {
  const int slot = MenuSlot(RemoteMenuCode);
  if (slot < 0) {
    DropRead(true);
    return;
  }
  const std::size_t s = static_cast<std::size_t>(slot);
  CurrentParameter.store(CurrentParameter.load() + 1);
  if (RemoteRow < MenuParameterCount[s]) {
    ++RemoteRow;
    ++RemoteGridRow;
  } else {
    MenuPresent[s] = 1;
    MenuToReceive[s] = 0;
    PiuMenuIndex(RemoteMenuCode);
    RemoteRow = 0;
    RemoteGridRow = 0;
    if (!SkipMenus()) {
      FinishList(RemoteStepO != 0);
      return;
    }
  }
  const std::string request = DescriptorRequest(RemoteRow, RemoteMenuCode);
  if (RemoteStepO)
    SendAfterO(request, kStateDescriptor);
  else
    Send(request, kStateDescriptor);
}

// State 10: a parameter's value. With a file loaded the file's value is
// written, read back, and the controller's own value written back.
void StateValue() {
  const std::int32_t index = CurrentParameter.load();
  if (!ValidRecord(index)) {
    RefuseOverrun();
    return;
  }
  const bool fileValue = g_readWithFile && g_writeFileRow >= 0 &&
                         static_cast<std::size_t>(g_writeFileRow) < FileParams.size();
  if (g_readWithFile && FileWriteStep == 2 && fileValue) {
    EditedValueByte = ReplyByte(1);
    {
      auto lock = RecordsLock();
      FormatParamValue(ParameterList[static_cast<std::size_t>(index)], false);
    }
    FileWriteStep = 1;
    const std::int32_t value = FileParams[static_cast<std::size_t>(g_writeFileRow)].Value;
    Send("H" + CursorArgs() + HexArg(static_cast<std::uint32_t>(value) & 0xFF), kStateWritten);
    return;
  }
  if (g_readWithFile && FileWriteStep == 1) {
    {
      auto lock = RecordsLock();
      ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
      TakeValueBytes(r);
      FormatParamValue(r, false);
      r.StoredValue = r.Raw[0];
    }
    FileWriteStep = 0;
    Send("H" + CursorArgs() + HexArg(EditedValueByte), kStateWritten);
    return;
  }
  std::uint8_t askSave = 0;
  {
    auto lock = RecordsLock();
    ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
    r.AskSave = r.DeviceTypeValue = r.ClearsTester = 0;
    if (ReplyLength() >= kMarkerReplyLength) {
      switch (ReplyByte(4)) {
        case kAskSaveMarker: r.AskSave = 1; break;
        case kDeviceTypeMarker: r.DeviceTypeValue = 1; break;
        case kClearsTesterMarker: r.ClearsTester = 1; break;
        default: break;
      }
    }
    if (g_readWithFile)
      EditedValueByte = ReplyByte(1);
    else
      TakeValueBytes(r);
    FormatParamValue(r, false);
    r.StoredValue = r.Raw[0];
    askSave = r.AskSave;
  }
  RemoteStepO = askSave;
  if (g_readWithFile) {
    g_writeFileRow = -1;
    AdvanceFileRead(true);
    return;
  }
  NextRow();
}

// Operation 8: a changed value written, or the next stored value put back.
void StartWrite() {
  Fire(ListView().KoPulsanti);
  if (ValueChanged) {
    const std::int32_t index = EditedParam;
    if (!ValidRecord(index)) {
      ValueChanged = 0;
      EndOperation();
      Fire(ListView().WriteAnswered);
      return;
    }
    CurrentParameter.store(index);
    if (!AcquireActive) ValueChanged = 0;
    {
      auto lock = RecordsLock();
      const ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
      if (r.Kind == ParamKind::Voltage10 || r.Kind == ParamKind::Voltage5) EditedValueByte = r.Raw[0];
    }
    if (AcquireRemote)
      Send(std::string(1, kDescriptorCommand) + RecordArgs(index), kStateDescriptor);
    else
      Send("H" + RecordArgs(index) + HexArg(EditedValueByte), kStateWritten);
    return;
  }
  if (RestoreRequest) {
    if (RestoreFromStart) {
      RestoreCursor = 0;
      RestoreFromStart = 0;
    }
    std::int32_t found = -1;
    std::uint8_t stored = 0;
    {
      auto lock = RecordsLock();
      for (std::size_t i = static_cast<std::size_t>(std::max(RestoreCursor, 0)); i < ParameterList.size(); ++i) {
        ParameterRecord& r = ParameterList[i];
        if (r.Raw[0] == r.StoredValue || r.Name.empty()) continue;
        r.Raw[0] = r.StoredValue;
        stored = r.StoredValue;
        found = static_cast<std::int32_t>(i);
        break;
      }
    }
    if (found >= 0) {
      // The next pass looks behind this record, so a value the controller
      // refuses cannot hold the restore on one record.
      RestoreCursor = found + 1;
      CurrentParameter.store(found);
      Send("H" + RecordArgs(found) + HexArg(stored), kStateWritten);
      return;
    }
    RestoreRequest = 0;
    RestoreCursor = 0;
  }
  EndOperation();
}

// State 13: the value written is read back.
void StateWritten() {
  const std::int32_t index = CurrentParameter.load();
  if (!ValidRecord(index)) {
    EndOperation();
    return;
  }
  Send("B" + RecordArgs(index), CurrentOperation.load() == Op::WriteParameter ? kStateValueWritten : kStateValue);
}

void WalkWrite(std::int32_t index, std::uint8_t value) {
  g_walkWritten = value;
  Send("H" + RecordArgs(index) + HexArg(value), kStateWritten);
}

// A walk that does not end leaves no list behind.
void DropWalkList(std::int32_t index) {
  auto lock = RecordsLock();
  ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
  r.EnumTexts.clear();
  r.TableValues.clear();
  r.TableRaw.clear();
  r.TableIndex = -1;
}

// The walk ends before its list is complete: the partial list goes and the
// earlier value goes back as at the end of a whole walk, so the combo box
// that waited is given back, with no list, once the value is read back.
void StopWalk(std::int32_t index) {
  DropWalkList(index);
  EnumScanStep = 0;
  WalkWrite(index, EnumSavedValue);
}

// One step of the enumeration walk: writes 255 to learn the largest value,
// then every value down to 0, naming each by the text code read back, and
// puts the earlier value back. True when the walk is over and the write
// finishes.
bool EnumerationWalk(std::int32_t index) {
  const std::uint8_t value = ReplyByte(1);
  const std::uint8_t code = ReplyByte(2);
  switch (EnumScanStep) {
    case 1: {
      {
        auto lock = RecordsLock();
        EnumSavedValue = ParameterList[static_cast<std::size_t>(index)].Raw[0];
      }
      g_walkRecord = index;
      g_walkTried254 = false;
      EnumScanStep = 2;
      WalkWrite(index, 255);
      return false;
    }
    case 2: {
      if (value == 0 && !g_walkTried254) {
        g_walkTried254 = true;
        WalkWrite(index, 254);
        return false;
      }
      g_walkLast = value;
      {
        auto lock = RecordsLock();
        ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
        r.EnumTexts.assign(static_cast<std::size_t>(value) + 1, nullptr);
        r.EnumTexts[value] = ValueName(code);
        r.Raw[2] = value;
        r.Raw[3] = 1;
      }
      if (value == 0) {
        EnumScanStep = 0;
        WalkWrite(index, EnumSavedValue);
      } else {
        EnumScanStep = 3;
        WalkWrite(index, static_cast<std::uint8_t>(value - 1));
      }
      return false;
    }
    case 3: {
      // A value read back at or above the largest one (or above the value
      // written) would never reach 0.
      if (value >= g_walkLast || value > g_walkWritten) {
        StopWalk(index);
        return false;
      }
      {
        auto lock = RecordsLock();
        ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
        if (value < r.EnumTexts.size()) r.EnumTexts[value] = ValueName(code);
      }
      if (value > 0) {
        WalkWrite(index, static_cast<std::uint8_t>(value - 1));
      } else {
        EnumScanStep = 0;
        WalkWrite(index, EnumSavedValue);
      }
      return false;
    }
    default:
      EnumScanStep = 1;
      g_walkRecord = kNoRecord;
      return true;
  }
}

// The value written is shown; a parameter that asks for it offers to store.
void FinishWrite(std::int32_t index) {
  std::string text;
  std::uint8_t askSave = 0, deviceType = 0, clearsTester = 0;
  {
    auto lock = RecordsLock();
    ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
    FormatParamValue(r, false);
    text = r.ValueText;
    askSave = r.AskSave;
    deviceType = r.DeviceTypeValue;
    clearsTester = r.ClearsTester;
  }
  Fire(ListView().RefreshParamRow, index);
  // The record holds what the controller kept, before a store is asked.
  Fire(ListView().WriteAnswered);
  if (deviceType) ReconnectAfterStore = 1;
  if (clearsTester) CancellaTester();
  if (EditLocked) Fire(ListView().BatteryAcqValue, text);
  if (!askSave) {
    Send("5", kRemoteIdle);
    return;
  }
  bool store = false;
  {
    ModalGuard modal;
    store = Asked(RemoteParameterViewHooks().ConfirmWarning, Language(TxtSaveChanges), Language(TxtCaptionSaveAbort));
  }
  if (store) {
    StoreAsked = 1;
    Send("N", kStateStored);
  } else {
    SendAfterO("5", kRemoteIdle);
  }
}

// State 11: the value read back after a write.
void StateValueWritten() {
  const std::int32_t index = CurrentParameter.load();
  if (!ValidRecord(index)) {
    EndOperation();
    return;
  }
  std::uint8_t kind = 0;
  {
    auto lock = RecordsLock();
    ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
    TakeValueBytes(r);
    kind = r.Kind;
    // Written and read back: the controller holds a value the program knows,
    // so an earlier value still owed from a walk cut short is not due any more.
    if (index == g_walkPutBack) g_walkPutBack = kNoRecord;
    if ((kind == ParamKind::Voltage10 || kind == ParamKind::Voltage5) && !RestoreRequest) r.Raw[0] = r.Raw[1];
  }
  const bool enumeration = kind == ParamKind::Enumeration || kind == ParamKind::ControllerEnumeration;
  if (enumeration && !GridReady && !EnumerationWalk(index)) return;
  FinishWrite(index);
}

// Operation 9.
void StartStore() { Send("N", kStateStored); }

// State 16: stored. Storing a new device type connects another controller.
void StateStored() {
  if (!ReconnectAfterStore) {
    EndOperation();
    return;
  }
  bool ok = false;
  {
    ModalGuard modal;
    ok = Asked(RemoteParameterViewHooks().ConfirmWarning, Language(TxtSaveConnectsOther), Language(TxtCaptionSaveAbort));
  }
  if (!ok) {
    EndOperation();
    return;
  }
  ReconnectAfterStore = 0;
  CurrentOperation.store(Op::None);
  RemoteIdleCount = 0;
  SendLogin(kRemoteLogin);
  Fire(RemoteParameterViewHooks().CloseParameterWindow);
}

// Operation 12: "O", then the operation ends (state 18).
void StartEndOfEditing() { Send("O", kRemoteEndEditing); }

void PutBackListState() {
  RemoteCountPending = 1;
  RemoteMenuSizesPending = 1;
  EnumScanStep = 1;
  g_walkRecord = kNoRecord;
  g_walkPutBack = kNoRecord;
}

}  // namespace

void HideListProgress() {
  Fire(ListView().ShowParamBar, false);
  Fire(ListView().ShowCommLabel, false);
  Fire(ListView().CommLabel, std::string());
}

}  // namespace remote::params

namespace remote {

void InstallParameterOperations() {
  using namespace params;
  RecordSeams().RemoteListStateReset = &PutBackListState;
  RegisterOperation(Op::ReadParameterList, &StartReadList);
  RegisterOperation(Op::WriteParameter, &StartWrite);
  RegisterOperation(Op::StoreParameters, &StartStore);
  RegisterOperation(Op::EndParameterEditing, &StartEndOfEditing);
  RegisterState(kStateDescriptor, &StateDescriptor);
  RegisterState(kStateSizes, &StateSizes);
  RegisterState(kStateParamName, &StateParamName);
  RegisterState(kStateValue, &StateValue);
  RegisterState(kStateValueWritten, &StateValueWritten);
  RegisterState(kStateWritten, &StateWritten);
  RegisterState(kStateStored, &StateStored);
  InstallFileOperations();
}

void EndUnfinishedWalk() {
  using namespace params;
  if (EnumScanStep != 1 && ValidRecord(g_walkRecord)) {
    DropWalkList(g_walkRecord);
    // The record holds again the value its row shows, the one the walk was
    // to put back, not a value only the walk wrote: a walk started anew
    // writes it first.
    {
      auto lock = RecordsLock();
      ParameterList[static_cast<std::size_t>(g_walkRecord)].Raw[0] = EnumSavedValue;
    }
    // The controller may still hold a value only the walk wrote: once the
    // session is idle with the list kept, the earlier value goes back.
    g_walkPutBack = g_walkRecord;
    g_walkPutBackValue = EnumSavedValue;
  }
  EnumScanStep = 1;
  g_walkRecord = kNoRecord;
  if (GridReady) return;
  // The combo box that waited shows what is known and takes input again.
  if (ValidRecord(SelectedParam)) Fire(ListView().RefreshParamRow, SelectedParam);
  GridReady = 1;
}

void PutBackUnfinishedWalk() {
  using namespace params;
  if (g_walkPutBack == kNoRecord) return;
  if (!ValidRecord(g_walkPutBack)) {
    g_walkPutBack = kNoRecord;
    return;
  }
  // A parameter file or the default table sent first may write this record
  // too: what it wrote is not undone.
  const OperationCode op = CurrentOperation.load();
  if (op == Op::SendParameterFile || op == Op::DownloadDefaultTable) {
    g_walkPutBack = kNoRecord;
    return;
  }
  // A write as a window asks for it, and only into an editing state at rest:
  // a change already queued, an acquisition or a combo box waiting for its
  // texts goes first.
  if (op != Op::None || ValueChanged || AcquireActive || AcquireRemote || !GridReady) return;
  EditedParam = g_walkPutBack;
  EditedValueByte = g_walkPutBackValue;
  ValueChanged = 1;
  CurrentOperation.store(Op::WriteParameter);
}

void ResetParameterOperationsForTesting() {
  using namespace params;
  PutBackListState();
  StoreAsked = 0;
  ReconnectAfterStore = 0;
  RestoreCursor = 0;
  EnumSavedValue = 0;
  FileWriteStep = 0;
  g_countFromSizes = false;
  g_readWithFile = false;
  g_writeFileRow = -1;
  g_barPosition = g_barMaximum = 0;
  g_walkWritten = g_walkLast = 0;
  g_walkTried254 = false;
  g_walkPutBackValue = 0;
  RemoteParameterViewHooks() = RemoteParameterView{};
}

}  // namespace remote
