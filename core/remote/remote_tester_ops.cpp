// The remote protocol's tester operations: the item list (2) and the live
// values of the items the tester window's slots show (10). Both use state 20:
// what its reply answers is decided by what was asked, so a reply is never
// taken for another request's.

#include <algorithm>
#include <optional>

#include "core/engine/diagnostics_shared.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_cursor.h"
#include "core/remote/remote_session.h"
#include "foundation/value_format.h"

namespace remote {
namespace tester_ops {
namespace {

constexpr std::int8_t kStateTesterItem = 20;
constexpr std::int8_t kStateTesterName = 21;
constexpr std::int8_t kStateLiveValue = 22;

constexpr std::uint8_t kCountQuery = 0xFF;
constexpr std::uint8_t kCountReply = 255;
constexpr std::uint8_t kFirstControllerNamedCode = 160;
// An item reply of this length carries the item's object (d5).
constexpr std::size_t kReplyWithObject = 20;
constexpr std::int32_t kTesterObjectBase = 0x2100;

enum class Asked : std::uint8_t { Count, Item, LiveStep, LiveValue };

Asked g_asked = Asked::Count;
// The slot being refreshed (0-13), whether it shows a tester item, and the
// item whose value was asked for.
int g_testerSlot = 0;
bool g_slotFound = false;
std::optional<std::int32_t> g_liveItem;

// A reply no request of this unit asked for: back to the idle poll, which
// starts the current operation afresh.
void BackToIdle() { Send("5", kRemoteIdle); }

void SendTester(const std::string& payload, Asked asked, std::int8_t state) {
  g_asked = asked;
  Send(payload, state);
}

// ---- Item list (2) -----------------------------------------------------------

void FinishList() {
  TesterLoaded.store(1);
  ports::Tester().FillTesterItemList();
  ports::Tester().RecLabel({}, false);
  ports::Tester().ProgressRecTest(0, TesterItemCount, false);
  g_testerSlot = 0;
  EndOperation();
}

void AskItem() { SendTester("P" + HexArg(RemoteRow), Asked::Item, kStateTesterItem); }

void StartList() {
  // A loaded list is not read again: back to the idle poll.
  if (TesterLoaded.load()) {
    EndOperation();
    return;
  }
  SendTester("P" + HexArg(kCountQuery), Asked::Count, kStateTesterItem);
}

void TakeCount() {
  if (ReplyByte(0) != kCountReply) {
    EndOperation();  // no list
    return;
  }
  const std::uint8_t highest = ReplyByte(1);
  {
    auto lock = RecordsLock();
    TesterList = InitParametro(static_cast<std::size_t>(highest) + 1);
    TesterListGeneration.fetch_add(1);
    TesterItemCount = highest;
    TesterListAllocated = 1;
    CurrentTesterItem.store(0);
  }
  ports::Tester().RecLabel({}, true);
  ports::Tester().ProgressRecTest(0, highest, true);
  RemoteRow = 0;
  AskItem();
}

void TakeItem() {
  const std::uint8_t code = ReplyByte(0);
  const bool named = code < kFirstControllerNamedCode;
  const std::string name = named ? engine::TesterItemName(code) : std::string();
  {
    auto lock = RecordsLock();
    if (RemoteRow < TesterList.size()) {
      ParameterRecord& r = TesterList[RemoteRow];
      r.TesterItem = 1;
      r.DeviceTypeValue = 0;
      r.Position = static_cast<std::uint8_t>(RemoteRow);
      r.Code = code;
      r.Class = ReplyByte(1);
      r.Unit = ReplyByte(2);
      r.Scale = ReplyByte(3) * 256 + ReplyByte(4);
      r.ObjectIndex = ReplyLength() == kReplyWithObject ? kTesterObjectBase + ReplyByte(5) : 0;
      if (named) r.Name = name;
    }
  }
  ports::Tester().ProgressRecTest(std::min<int>(RemoteRow + 1, TesterItemCount), TesterItemCount, true);
  if (named) {
    ports::Tester().RecLabel(name, true);
    ++RemoteRow;
  }
  if (RemoteRow > TesterItemCount) {
    FinishList();
  } else if (named) {
    AskItem();
  } else {
    SendTester("Q" + HexArg(RemoteRow), Asked::Item, kStateTesterName);
  }
}

// State 21: the name of an item of code 160 or more.
void StateTesterName() {
  const std::string name = ReplyPackedText();
  {
    auto lock = RecordsLock();
    if (RemoteRow < TesterList.size()) TesterList[RemoteRow].Name = name;
  }
  ports::Tester().RecLabel(name, true);
  if (RemoteRow < TesterItemCount) {
    ++RemoteRow;
    AskItem();
  } else {
    FinishList();
  }
}

// ---- Live values (10) --------------------------------------------------------

// The row the controller knows an item of TesterList by.
std::uint32_t ItemRow(std::int32_t position) {
  auto lock = RecordsLock();
  if (position < 0 || static_cast<std::size_t>(position) >= TesterList.size()) return 0;
  return TesterList[static_cast<std::size_t>(position)].Position;
}

void StartLiveValues() {
  g_slotFound = false;
  SendTester("P" + HexArg(0), Asked::LiveStep, kStateTesterItem);
}

// The reply to "P" NN: the value of the slot's item is asked for.
void AskSlotValue() {
  g_liveItem = g_slotFound ? engine::TesterSlotPosition(g_testerSlot) : std::nullopt;
  std::uint32_t row = 0;
  if (g_liveItem)
    row = ItemRow(*g_liveItem);
  else
    g_testerSlot = 0;
  SendTester("R" + HexArg(row), Asked::LiveValue, kStateLiveValue);
}

void ShowSlotValue() {
  if (!g_liveItem || !g_slotFound) return;
  {
    auto lock = RecordsLock();
    const auto position = static_cast<std::size_t>(*g_liveItem);
    if (position >= TesterList.size()) return;  // the list went meanwhile
    ParameterRecord& r = TesterList[position];
    const int bytes = std::clamp(TesterValueBytes(r.Class), 1, static_cast<int>(r.Raw.size()));
    for (int k = 0; k < bytes; ++k) r.Raw[static_cast<std::size_t>(k)] = ReplyByte(k);
    FormatTesterValue(r, false);
    FormatTesterNumber(r);
  }
  ports::Tester().UpdateTesterSlot(g_testerSlot);
}

// State 22: the value, then on to the next slot that shows an item.
void StateLiveValue() {
  if (g_asked != Asked::LiveValue) {
    BackToIdle();
    return;
  }
  ShowSlotValue();
  g_slotFound = false;
  std::uint32_t row = 0;
  if (const std::optional<engine::TesterSlotItem> next = engine::NextTesterSlot(g_testerSlot)) {
    g_testerSlot = next->slot;
    g_slotFound = true;
    row = ItemRow(next->position);
  } else {
    g_testerSlot = 0;
  }
  if (CurrentOperation.load() == Op::TesterLiveValues) {
    SendTester("P" + HexArg(row), Asked::LiveStep, kStateTesterItem);
  } else {
    g_slotFound = false;
    Send("5", kRemoteIdle);
  }
}

// State 20: by what was asked.
void StateTesterItem() {
  switch (g_asked) {
    case Asked::Count: TakeCount(); return;
    case Asked::Item: TakeItem(); return;
    case Asked::LiveStep: AskSlotValue(); return;
    case Asked::LiveValue: BackToIdle(); return;
  }
}

}  // namespace
}  // namespace tester_ops

void InstallTesterOperations() {
  using namespace tester_ops;
  g_asked = Asked::Count;
  g_testerSlot = 0;
  g_slotFound = false;
  g_liveItem.reset();
  RegisterOperation(Op::ReadTesterList, &StartList);
  RegisterOperation(Op::TesterLiveValues, &StartLiveValues,
                    [] { engine::WindowRequestTaken(Req::TesterLiveValues); });
  RegisterState(kStateTesterItem, &StateTesterItem);
  RegisterState(kStateTesterName, &StateTesterName);
  RegisterState(kStateLiveValue, &StateLiveValue);
}

}  // namespace remote
