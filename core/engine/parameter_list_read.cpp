// Operation 1: the controller's parameter list read into ParameterList (menu
// names, value texts, count, descriptors, properties, values, names), from the
// controller or, with Receive Cache, descriptions from the cache and only the
// values from the controller.

#include <algorithm>

#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_steps.h"
#include "core/engine/reply_processor.h"
#include "core/engine/main_globals.h"
#include "foundation/menu_position.h"
#include "foundation/name_tables.h"
#include "foundation/value_format.h"

namespace engine::params {

// Last position shown on the parameter bar; AdvanceParamBar steps it by one and never past
// ParameterCount.
std::int32_t ParamBarPosition = 0;

void ShowParamBar(std::int32_t position) {
  ParamBarPosition = position;
  Call(PV().ParamBar, position, static_cast<int>(ParameterCount));
}

void AdvanceParamBar() {
  if (ParamBarPosition < ParameterCount) ShowParamBar(ParamBarPosition + 1);
}

namespace {

constexpr std::uint8_t kFirstControllerNamedCode = 160;
constexpr std::uint8_t kFirstValueTextCode = 60;
constexpr std::size_t kMissingValueCode = 68;

// The cache path is taken only when Receive Cache started this read and the CacheValid hook exists
// and returns true.
bool FromCache() { return ReceiveFromCache != 0 && Ask(Cache().CacheValid); }

std::uint32_t g_engineValueCopy = 0;
// Without the hooks the value lives in g_engineValueCopy, and EngineValueCopy reads it back from
// there, so both hooks have to be installed together for the two calls to agree.
void SetEngineValueCopy(std::uint32_t value) {
  if (Cache().SetEngineValueCopy)
    Cache().SetEngineValueCopy(value);
  else
    g_engineValueCopy = value;
}
std::uint32_t EngineValueCopy() { return Cache().EngineValueCopy ? Cache().EngineValueCopy() : g_engineValueCopy; }

// A copy of the fields of the current record the steps decide on.
struct Current {
  bool valid = false;
  std::uint8_t kind = 0, acquireKind = 0, code = 0;
  std::uint32_t max = 0, value = 0, tableLength = 0;
  std::int32_t tableIndex = -1;
  std::string name;
};

// Copies the fields under RecordsLock so the states can decide without holding the lock; valid
// stays false when CurrentParameter names no record.
Current Snapshot() {
  auto lock = RecordsLock();
  Current c;
  if (const ParameterRecord* r = CurrentParameterRecord()) {
    c.valid = true;
    c.kind = r->Kind;
    c.acquireKind = r->AcquireKind;
    c.code = r->Code;
    c.max = r->Max;
    c.value = r->Value;
    c.tableLength = r->TableLength;
    c.tableIndex = r->TableIndex;
    c.name = r->Name;
  }
  return c;
}

// Moves to the next record (or the first); returns its position.
void SelectRecord(std::int32_t index) { CurrentParameter.store(index); }

// Pre-increments the current record's TableIndex, so an index of -1 moves to element 0, and
// returns the new index; returns -1 when there is no current record.
std::int32_t NextTableIndex() {
  auto lock = RecordsLock();
  ParameterRecord* r = CurrentParameterRecord();
  if (!r) return -1;
  return ++r->TableIndex;
}

// The properties of the next record: 9(15) first when the controller has
// the extended descriptions.
void ReadNextRecordProperties() {
  // Both branches end in state 9 with 9(11) outstanding; the extended path first passes through
  // 222 and 223, which ask 9(16) and then 9(11).
  if (CapabilityWord.load() & Capability::ExtendedDescription) {
    Send(9, 15);
    Go(222);
  } else {
    Send(9, 11);
    Go(9);
  }
}

void Finish();

// After the menu names: the value texts, or the parameter count.
void AfterMenuNames() {
  // Otherwise the read skips the value texts and goes straight to the parameter count, 8(0) in
  // state 7.
  if ((CapabilityWord.load() & Capability::ValueTexts) && !FromCache()) {
    Send(60, 0);
    Go(122);
  } else {
    Send(8, 0);
    Go(7);
  }
}

void State120() {
  if (!Awaited()) return;
  AbortEnabled.store(1);
  // A refused menu-name count is treated as no menus, and the read moves on to the parameter
  // count.
  if (Negative()) {
    MenuNameCount = 0;
    ReplyNegative.store(0);
    Send(8, 0);
    Go(7);
    return;
  }
  ReplyNegative.store(0);
  MenuNameCount = MenuNameCountReply.load();
  // No menus: there is no name 1 to ask for.
  if (MenuNameCount == 0) {
    AfterMenuNames();
    return;
  }
  SequenceIndex = 1;
  Send(32, 1);
  Go(121);
}

void State121() {
  if (!Awaited()) return;
  if (SequenceIndex >= 1 && SequenceIndex <= static_cast<std::int32_t>(MenuNames.size()))
    MenuNames[static_cast<std::size_t>(SequenceIndex - 1)] = ReplyText().text;
  // Stops at MenuNameCount or at 15, whichever comes first: a count of 20 asks names 1 to 15 and
  // stores them in MenuNames[0..14], as far as MenuNames reaches.
  if (SequenceIndex < MenuNameCount && SequenceIndex < 15) {
    ++SequenceIndex;
    Send(32, SequenceIndex);
    return;
  }
  AfterMenuNames();
}

void State122() {
  if (!Awaited()) return;
  ValueTextCount = ValueTextCountReply.load();
  if (ValueTextCount > 0) {
    // Empty slots come first, one per text; texts are asked by 1-based index while SequenceIndex
    // is 0-based, so reply n+1 lands in ValueTexts[n].
    ReplaceValueTexts(std::vector<std::string>(static_cast<std::size_t>(ValueTextCount)));
    SequenceIndex = 0;
    SendKeepingTicks(60, 1);
    Go(123);
  } else {
    SendKeepingTicks(8, 0);
    Go(7);
  }
}

void State123() {
  if (!Awaited()) return;
  if (SequenceIndex >= 0 && static_cast<std::size_t>(SequenceIndex) < ValueTexts.size())
    ValueTexts[static_cast<std::size_t>(SequenceIndex)] = ReplyText().text;
  ++SequenceIndex;
  if (SequenceIndex < ValueTextCount) {
    Send(60, SequenceIndex + 1);
    return;
  }
  Send(8, 0);
  Go(7);
}

void State7() {
  if (!Awaited()) return;
  // The count comes from the reply itself, not from the window's bar.
  const std::int32_t count = std::clamp<std::int32_t>(ParameterCountReply.load(), 0, 0xFFFF);
  {
    auto lock = RecordsLock();
    ParameterCount = static_cast<std::uint16_t>(count);
    // The count, the new records and CurrentParameter change inside one lock, so no reader sees
    // the new count with the old records.
    ParameterList = InitParametro(static_cast<std::size_t>(count));
    ParameterListAllocated = 1;
    CurrentParameter.store(count > 0 ? 0 : kNoRecord);
  }
  // No record points at value texts replaced before this list.
  std::vector<std::string> keep = std::move(ValueTexts);
  RetireValueTexts();
  ValueTexts = std::move(keep);
  const std::uint16_t capability = CapabilityWord.load();
  // Every bit of CustomerProtocol must be set, not just one, before the defaults window gets the
  // table.
  if ((capability & Capability::CustomerProtocol) == Capability::CustomerProtocol) Call(Cache().SetParamTable);
  SequenceIndex = 0;
  if (count == 0) {
    // Nothing to read: the list is complete as it is.
    Finish();
    return;
  }
  if (FromCache()) {
    Go(116);
    return;
  }
  Send(8, 1);
  Go(8);
}

void State8() {
  if (!Awaited()) return;
  AdvanceParamBar();
  ++SequenceIndex;
  // Descriptors are asked one per record with 8(n), n 1-based; after the last one the bar returns
  // to 0 and the property pass restarts at record 0.
  if (SequenceIndex < ParameterCount) {
    SelectRecord(SequenceIndex);
    Send(8, SequenceIndex + 1);
    return;
  }
  ShowParamBar(0);
  SequenceIndex = 0;
  SelectRecord(0);
  ReadNextRecordProperties();
}

void State222() {
  if (!Awaited()) return;
  Send(9, 16);
  Go(223);
}

void State223() {
  if (!Awaited()) return;
  Send(9, 11);
  Go(9);
}

void State9() {
  if (!Awaited()) return;
  std::uint8_t kind = 0;
  {
    auto lock = RecordsLock();
    if (ParameterRecord* r = CurrentParameterRecord()) {
      kind = r->Kind;
      // For a table, Max is its length: TableValues and TableRaw each get Max zeroed slots before
      // any element is read.
      if (kind == ParamKind::Table) {
        r->TableLength = r->Max;
        r->TableValues.assign(r->Max, 0);
        r->TableRaw.assign(r->Max, 0);
      }
    }
  }
  Send(9, 12);
  // Every kind has 9(12) outstanding here; 16-bit numbers then add 9(14) in state 221 and
  // enumerations add 9(13) in state 10, and every path reaches state 11.
  if (kind == ParamKind::Number16)
    Go(221);
  else if (kind == ParamKind::Enumeration || kind == ParamKind::ControllerEnumeration)
    Go(10);
  else
    Go(11);
  AdvanceParamBar();
}

void State221() {
  if (!Awaited()) return;
  Send(9, 14);
  Go(11);
}

void State10() {
  if (!Awaited()) return;
  Send(9, 13);
  Go(11);
}

const std::string* EnumTextOf(std::size_t code, bool controllerTexts) {
  // Controller texts count only up to the smaller of the vector size and ValueTextCount. A code
  // inside that range, from 60 up, picks ValueTexts[code-60]; a code past the end of the name
  // table falls back to the unknown entry.
  const std::size_t count = std::min(ValueTexts.size(), static_cast<std::size_t>(std::max(ValueTextCount, 0)));
  if (controllerTexts && code >= kFirstValueTextCode && code < kFirstValueTextCode + count)
    return &ValueTexts[code - kFirstValueTextCode];
  if (code >= ValueNameTable.size()) return &ValueNameTable[kUnknownValueName];
  return &ValueNameTable[code];
}

void BuildEnumTexts(ParameterRecord& r, const std::string& codes) {
  const bool controllerTexts = r.Kind == ParamKind::ControllerEnumeration && !ValueTexts.empty();
  // One entry per value 0..Max: with Max 3 and a two-byte codes string, entries 0 and 1 use the
  // string's bytes and entries 2 and 3 use code 68.
  r.EnumTexts.assign(static_cast<std::size_t>(r.Max) + 1, nullptr);
  for (std::size_t n = 0; n < r.EnumTexts.size(); ++n) {
    const std::size_t code = n < codes.size() ? static_cast<unsigned char>(codes[n]) : kMissingValueCode;
    r.EnumTexts[n] = EnumTextOf(code, controllerTexts);
  }
}

// The name of the current record without reading it (a built-in name), or
// its request.
void ReadNameOrTakeBuiltIn(const Current& c) {
  // Codes below 160 take their name from ParamNameTable without a request and go to state 14;
  // higher codes go to state 13, which asks the controller.
  if (c.code < kFirstControllerNamedCode) {
    SetReplyText(ParamNameTable[c.code]);
    Go(14);
  } else {
    Go(13);
  }
}

void State11() {
  if (!Awaited()) return;
  const std::string codes = ReplyText().text;
  {
    auto lock = RecordsLock();
    ParameterRecord* r = CurrentParameterRecord();
    if (r && (r->Kind == ParamKind::Enumeration || r->Kind == ParamKind::ControllerEnumeration) &&
        r->Max <= 0xFF)
      BuildEnumTexts(*r, codes);
  }
  const Current c = Snapshot();
  if (c.acquireKind == 2) {
    Go(14);  // the value is not read
    return;
  }
  if (c.kind == ParamKind::Table && c.tableLength == 0) {
    // An empty table has no element to read.
    if (c.code < kFirstControllerNamedCode) {
      SetReplyText(ParamNameTable[c.code]);
      Go(14);
    } else {
      Send(9, 10);
      Go(14);
    }
    return;
  }
  // The element index advances before 9(1), so each pass through 11 and 12 reads one table
  // element; state 12 returns to 11 until the last element.
  NextTableIndex();
  Send(9, 1);
  Go(12);
}

void State12() {
  if (!Awaited()) return;
  const Current c = Snapshot();
  Send(9, 2);
  if (c.kind == ParamKind::Table && static_cast<std::uint32_t>(c.tableIndex + 1) < c.tableLength) {
    Go(11);
    return;
  }
  ReadNameOrTakeBuiltIn(c);
}

void State13() {
  if (!Awaited()) return;
  Send(9, 10);
  Go(14);
}

void State14() {
  if (!Awaited()) return;
  // Names read from the controller are kept; from the cache they came with it.
  if (!FromCache()) {
    const Current c = Snapshot();
    std::string name;
    if (c.acquireKind == 2) {
      name = "VACC SETTING";
    } else {
      // When TogliVuoti leaves an empty name, a placeholder is used; acquire kind 2 always gets
      // its fixed label instead of the reply.
      name = TogliVuoti(ReplyText().text);
      if (name.empty()) name = "UNKNOWN PARAM.";
    }
    {
      auto lock = RecordsLock();
      if (ParameterRecord* r = CurrentParameterRecord()) r->Name = name;
    }
    Call(PV().CommLabel, name);
  }
  ++SequenceIndex;
  if (SequenceIndex < ParameterCount) {
    SelectRecord(SequenceIndex);
    ReadNextRecordProperties();
    return;
  }
  Finish();
}

// The value of the current record, for the cache path.
void ReadValueAgainstCache() {
  NextTableIndex();
  // The cached value is kept before 9(1) so that state 118 can tell whether the controller's value
  // differs from it.
  SetEngineValueCopy(Snapshot().value);
  Send(9, 1);
  Go(118);
}

void State119();

// The accelerator range is never read, nor an empty table.
bool ValueNotRead(const Current& c) {
  return c.acquireKind == 2 || (c.kind == ParamKind::Table && c.tableLength == 0);
}

void State117() {
  if (!Awaited()) return;
  if (ValueNotRead(Snapshot())) {
    // Moves past this record at once by running State119 directly, instead of waiting for a reply
    // that was never asked for.
    Go(119);
    State119();
    return;
  }
  ReadValueAgainstCache();
}

void State116() {
  Call(Cache().AssignPar);
  ShowParamBar(0);
  SequenceIndex = 0;
  SelectRecord(0);
  // No request comes before this state, so ReplyReceived is set to 1 by hand before State117 runs
  // directly.
  ReplyReceived.store(1, std::memory_order_release);
  Go(117);
  State117();
}

void State118() {
  if (!Awaited()) return;
  const Current c = Snapshot();
  // A non-table value equal to the cached copy needs no 9(2); anything else sends it, and tables
  // loop back through 117 until every element is read.
  if (c.kind != ParamKind::Table && c.value == EngineValueCopy()) {
    Go(119);
    State119();
    return;
  }
  Send(9, 2);
  if (c.kind == ParamKind::Table && static_cast<std::uint32_t>(c.tableIndex + 1) < c.tableLength)
    Go(117);
  else
    Go(119);
}

void State119() {
  // One call skips any run of records whose value is not read, zeroing TickCount for each. After
  // the last record it goes to state 14, which on the cache path skips the name step and calls
  // Finish.
  while (Awaited()) {
    Call(PV().CommLabel, Snapshot().name);
    AdvanceParamBar();
    ++SequenceIndex;
    if (SequenceIndex >= ParameterCount) {
      Go(14);
      return;
    }
    SelectRecord(SequenceIndex);
    if (ValueNotRead(Snapshot())) {
      TickCount = 0;
      continue;
    }
    ReadValueAgainstCache();
    return;
  }
}

void CountAndFormat() {
  ParametersLoaded.store(1);
  // Per-menu counts are rebuilt from zero; a record whose MenuCode maps outside MenuPresent is
  // formatted but not counted.
  MenuParameterCount.fill(0);
  MenuPresent.fill(0);
  auto lock = RecordsLock();
  for (ParameterRecord& r : ParameterList) {
    if (r.Kind != ParamKind::Table) {
      FormatParamValue(r, false);
      FormatParamValue(r, true);
    }
    const int tab = PosMenu(r.MenuCode);
    if (tab < 0 || tab >= static_cast<int>(MenuPresent.size())) continue;
    MenuPresent[static_cast<std::size_t>(tab)] = 1;
    ++MenuParameterCount[static_cast<std::size_t>(tab)];
  }
}

void EndAtIdle() {
  CurrentOperation.store(Op::None);
  Call(PV().ShowCommLabel, false);
  Call(PV().ShowParamBar, false);
  Call(V().OkPulsanti, true);
  Go(kStateIdle);
  TickCount = 0;
}

void Finish() {
  CountAndFormat();
  SelectRecord(ParameterCount > 0 ? 0 : kNoRecord);
  Call(PV().ScriviParametri_corvan, true);
  ShowParamBar(0);
  Call(PV().EnableSaveExtended);
  // A valid cache that holds defaults, or a default-table download that does not take over, ends
  // idle and saves to the cache; a download returning true keeps the engine.
  if (Ask(Cache().CacheValid) && Ask(Cache().CacheHasDefaults)) {
    EndAtIdle();
    Call(Cache().SaveFile);
    return;
  }
  Call(PV().CommLabel, std::string("--> DEFAULT <---"));
  if (Ask(Cache().StartDefaultTableDownload)) return;
  // Without the default-table download the read ends as with a complete cache.
  EndAtIdle();
  Call(Cache().SaveFile);
}

}  // namespace

void InstallListReadStates() {
  RegisterState(120, &State120);
  RegisterState(121, &State121);
  RegisterState(122, &State122);
  RegisterState(123, &State123);
  RegisterState(7, &State7);
  RegisterState(8, &State8);
  RegisterState(222, &State222);
  RegisterState(223, &State223);
  RegisterState(9, &State9);
  RegisterState(221, &State221);
  RegisterState(10, &State10);
  RegisterState(11, &State11);
  RegisterState(12, &State12);
  RegisterState(13, &State13);
  RegisterState(14, &State14);
  RegisterState(116, &State116);
  RegisterState(117, &State117);
  RegisterState(118, &State118);
  RegisterState(119, &State119);
}

}  // namespace engine::params
