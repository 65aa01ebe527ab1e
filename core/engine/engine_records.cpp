/*
 * Defines the record lists, the current positions into them, the scratch record, and the lock that
 * guards them. CurrentParameterRecord and CurrentTesterRecord turn a position into a pointer that
 * is meant to be used only while RecordsLock is held. The Cancella functions free a list under the
 * lock, then reset flags and call the window hooks after the lock is released. Value texts that
 * have been replaced are parked in g_oldValueTexts until the parameter list is freed.
 */
#include "core/engine/engine_records.h"

#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"

namespace {
std::mutex g_recordsMutex;

void Call(const std::function<void()>& hook) {
  if (hook) hook();
}

// Value is narrowed to int32 for the request; a null record gives an empty optional.
std::optional<RequestRecord> FieldsOf(const ParameterRecord* r) {
  if (!r) return std::nullopt;
  RequestRecord f;
  f.objectIndex = r->ObjectIndex;
  f.kind = r->Kind;
  f.value = static_cast<std::int32_t>(r->Value);
  f.raw = r->Raw;
  f.tableIndex = r->TableIndex;
  return f;
}

// Value texts replaced while records may still point at them.
std::vector<std::vector<std::string>> g_oldValueTexts;

// Any out-of-range position gives null, including kNoRecord (-1). For TesterList this also covers
// kScratchRecord (-2).
ParameterRecord* At(std::vector<ParameterRecord>& list, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(index)];
}
}  // namespace

std::unique_lock<std::mutex> RecordsLock() { return std::unique_lock<std::mutex>(g_recordsMutex); }

std::vector<ParameterRecord> ParameterList;
std::uint16_t ParameterCount = 0;
std::uint8_t ParameterListAllocated = 0;
std::vector<ParameterRecord> TesterList;
std::uint16_t TesterItemCount = 0;
std::uint8_t TesterListAllocated = 0;
std::atomic<std::uint32_t> TesterListGeneration{0};
std::atomic<std::int32_t> CurrentParameter{kNoRecord};
std::atomic<std::int32_t> CurrentTesterItem{kNoRecord};

std::uint16_t MenuNameCount = 0;
std::array<std::string, 15> MenuNames;
std::int32_t ValueTextCount = 0;
std::vector<std::string> ValueTexts;
std::int32_t CurrentFileRow = -1;
std::uint8_t LogbookEntryNumber = 0;
std::array<std::string, 4> LogbookRowTexts;

ParameterRecord ScratchParameter;

ParameterRecord* CurrentParameterRecord() {
  const std::int32_t current = CurrentParameter.load();
  // The scratch position is tested before At, which would return null for -2.
  if (current == kScratchRecord) return &ScratchParameter;
  return At(ParameterList, current);
}

void ReplaceValueTexts(std::vector<std::string> texts) {
  // A moved vector keeps its texts where they are, so pointers stay good.
  if (!ValueTexts.empty()) g_oldValueTexts.push_back(std::move(ValueTexts));
  ValueTexts = std::move(texts);
}

void RetireValueTexts() { g_oldValueTexts.clear(); }
ParameterRecord* CurrentTesterRecord() { return At(TesterList, CurrentTesterItem.load()); }

std::optional<RequestRecord> CurrentParameterRequestFields() {
  auto lock = RecordsLock();
  return FieldsOf(CurrentParameterRecord());
}

std::optional<RequestRecord> CurrentTesterItemRequestFields() {
  auto lock = RecordsLock();
  return FieldsOf(CurrentTesterRecord());
}

std::vector<ParameterRecord> InitParametro(std::size_t count) {
  std::vector<ParameterRecord> records(count);
  const std::uint8_t node = NodeCode.load();
  for (ParameterRecord& r : records) r.Node = node;
  return records;
}

void CancellaParametri() {
  {
    auto lock = RecordsLock();
    // The vector is cleared only when it is marked allocated. The flag and both current positions
    // are reset in every case, so no later reply names a freed record.
    if (ParameterListAllocated) {
      ParameterList.clear();
      ParameterList.shrink_to_fit();
    }
    ParameterListAllocated = 0;
    CurrentParameter.store(kNoRecord);
    CurrentTesterItem.store(kNoRecord);
  }
  // This is called after the records are gone, so no EnumTexts pointer into the parked texts
  // remains.
  RetireValueTexts();
  ParametersLoaded.store(0);
  MenuParameterCount.fill(255);
  MenuPresent.fill(0);
  Call(RecordSeams().ParameterGridsCleared);
  Call(RecordSeams().RemoteListStateReset);
}

void CancellaTester() {
  {
    auto lock = RecordsLock();
    if (TesterListAllocated) {
      TesterList.clear();
      TesterList.shrink_to_fit();
      // The generation moves only when a list really existed, so remembered positions into the old
      // list can tell it has gone.
      TesterListGeneration.fetch_add(1);
    }
    TesterListAllocated = 0;
    CurrentTesterItem.store(kNoRecord);
  }
  TesterLoaded.store(0);
  Call(RecordSeams().TesterFirstRequest);
  Call(RecordSeams().TesterWindowReset);
}

RecordWindowSeams& RecordSeams() {
  static RecordWindowSeams seams;
  return seams;
}

void ResetEngineRecordsForTesting() {
  {
    auto lock = RecordsLock();
    ParameterList.clear();
    TesterList.clear();
    TesterListGeneration.fetch_add(1);
    ParameterListAllocated = TesterListAllocated = 0;
    ParameterCount = TesterItemCount = 0;
    CurrentParameter.store(kNoRecord);
    CurrentTesterItem.store(kNoRecord);
  }
  MenuNameCount = 0;
  for (auto& n : MenuNames) n.clear();
  ValueTextCount = 0;
  ValueTexts.clear();
  RetireValueTexts();
  {
    auto lock = RecordsLock();
    // The scratch record is reset under its own lock, because a reply may write it from the
    // receive thread.
    ScratchParameter = ParameterRecord{};
  }
  CurrentFileRow = -1;
  LogbookEntryNumber = 0;
  for (auto& t : LogbookRowTexts) t.clear();
  RecordSeams() = RecordWindowSeams{};
}
