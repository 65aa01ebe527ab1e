/*
 * Walks the controller's items in TesterList. AllocateItemList makes the list and starts at item
 * 0. The state handlers ask each name with AskItemName and, when needed, AskSecondText, store it
 * with StoreItemName, and advance with NextItem until it returns false. SequenceIndex holds the
 * walk's position, and CurrentTesterItem mirrors it for the record lookups.
 */
#include "core/engine/item_list_steps.h"

#include "core/engine/engine_records.h"
#include "core/engine/engine_steps.h"
#include "core/engine/reply_processor.h"
#include "foundation/name_tables.h"

namespace engine::items {

using namespace engine::steps;

void AllocateItemList(std::int32_t count) {
  {
    auto lock = RecordsLock();
    // One record more than `count`, but TesterItemCount, which bounds the walk, is `count`. The
    // generation counter rises with each new list.
    TesterList = InitParametro(static_cast<std::size_t>(count) + 1);
    TesterListGeneration.fetch_add(1);
    TesterItemCount = static_cast<std::uint16_t>(count);
    TesterListAllocated = 1;
    CurrentTesterItem.store(0);
  }
  SequenceIndex = 0;
}

std::uint8_t CurrentItemCode() {
  auto lock = RecordsLock();
  const ParameterRecord* r = CurrentTesterRecord();
  return r ? r->Code : 0;
}

bool NextItem() {
  ++SequenceIndex;
  // With 3 items, 0→1 and 1→2 return true; from 2, index 3 is not below 3, so the walk goes back
  // to 0 and returns false.
  if (SequenceIndex < TesterItemCount) {
    CurrentTesterItem.store(SequenceIndex);
    return true;
  }
  SequenceIndex = 0;
  CurrentTesterItem.store(0);
  return false;
}

void AskItemName(std::int32_t textState, std::int32_t nameState) {
  Send(18, 1);
  const std::uint8_t code = CurrentItemCode();
  // The request with parameter 1 has already gone out, but a code inside the built-in table takes
  // its name from there and skips straight to nameState.
  if (code < TesterNameTable.size()) {
    SetReplyText(TesterNameTable[code]);
    Go(nameState);
  } else {
    Go(textState);
  }
}

void AskSecondText(std::int32_t nameState) {
  Send(18, 2);
  Go(nameState);
}

std::string StoreItemName() {
  std::string name = LeadingBlanksRemoved(ReplyText().text);
  auto lock = RecordsLock();
  if (ParameterRecord* r = CurrentTesterRecord()) r->Name = name;
  return name;
}

void MarkItemList() {
  auto lock = RecordsLock();
  // Bounded by the item count and by the list's size alike.
  for (std::size_t i = 0; i < TesterItemCount && i < TesterList.size(); ++i) {
    TesterList[i].TesterItem = 1;
    TesterList[i].DeviceTypeValue = 0;
  }
  CurrentTesterItem.store(TesterList.empty() ? kNoRecord : 0);
}

}  // namespace engine::items
