#pragma once
// What the tester item list (operation 2) and the object list of the PDO
// mapping (operation 26) share: both read the controller's items into
// TesterList, first one descriptor per item, then each item's name, from the
// built-in table or in two texts. User-interface thread only. Qt-free.

#include <cstdint>
#include <string>

namespace engine::items {

// TesterList made anew with `count` + 1 records; the walk starts at item 0.
void AllocateItemList(std::int32_t count);
// The code of the current item; 0 when there is none.
std::uint8_t CurrentItemCode();
// After an item's reply: the next item made current. False after the last,
// the walk then back at item 0.
bool NextItem();
// The current item's name asked (request 18): a code the table names is
// answered from it and `nameState` takes the name; otherwise the first text
// is asked and `textState` asks the second.
void AskItemName(std::int32_t textState, std::int32_t nameState);
// The second text asked; `nameState` takes the name.
void AskSecondText(std::int32_t nameState);
// The name reply stored in the current item (leading blanks removed).
std::string StoreItemName();
// The list's records marked as tester items; item 0 current.
void MarkItemList();

}  // namespace engine::items
