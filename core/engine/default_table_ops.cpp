/*
 * Reads the controller's default-table layout and then the table itself, as engine states driven
 * one reply at a time. The layout read sends request 42 for items 0 to 6, and the reply processor
 * stores each one through SetTableItem into the shared DefaultTableModel. The download then sends
 * request 43 with an address pair, followed by request 30, stepping on until WordsRead reaches
 * TotalWords. The two registered operations run these states by hand, and the parameter cache's
 * hook runs them back to back (states 172 to 175), saving the cache at the end. All model access
 * holds DefaultTableLock, and DownloadActive tells the reply processor a download is under way.
 */
#include "core/engine/default_table_ops.h"

#include <algorithm>

#include "core/engine/parameter_steps.h"
#include "core/engine/reply_processor.h"
#include "core/engine/main_globals.h"
#include "foundation/default_table_model.h"

namespace {

using namespace engine::params;

DefaultTableView& DV() { return DefaultTableViewHooks(); }

// Negative values become 0 and values above 65535 become 65535 (70000 gives 65535), so a bad item
// cannot wrap a 16-bit count.
std::uint16_t Clamp16(std::int64_t value) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF)); }

// The layout items as they stand; an item that never arrived counts 0.
void TakeLayoutFromItems(DefaultTableModel& m) {
  // Items are indexed 1 to 6, as SetTableItem stores them. StartAddress keeps the full 32-bit
  // value, while the ends and the word count are clamped.
  auto item = [&m](int i) { return m.ItemValues[static_cast<std::size_t>(i)].value_or(0); };
  m.StartAddress = item(1);
  m.TotalWords = Clamp16(item(2));
  m.Par4End = Clamp16(item(3));
  m.Par2End = Clamp16(item(4));
  m.ParWEnd = Clamp16(item(5));
  m.ParP2End = Clamp16(item(6));
}

// The item number is copied out under the lock, so the send runs without holding it.
void SendLayoutItem() {
  std::uint8_t item = 0;
  {
    auto lock = DefaultTableLock();
    item = DefaultTableUnlocked().LayoutItem;
  }
  // One reply time-out for the whole layout read.
  SendKeepingTicks(42, item);
}

std::uint8_t NextLayoutItem() {
  auto lock = DefaultTableLock();
  return ++DefaultTableUnlocked().LayoutItem;
}

std::uint8_t LayoutItem() {
  auto lock = DefaultTableLock();
  return DefaultTableUnlocked().LayoutItem;
}

void SendAddressPair() {
  {
    auto lock = DefaultTableLock();
    // Only the low 16 bits of ReadAddress go into the request: 0x12344 is sent as 0x2344.
    RequestExtras().defaultTableRamAddress = static_cast<std::uint16_t>(DefaultTableUnlocked().ReadAddress);
  }
  Send(43, 0);
}

// A download that ends by a time-out stores nothing more.
void EndDownload() { DownloadActive.store(0, std::memory_order_release); }
bool AwaitDownloadReply() { return Awaited(&EndDownload); }

// The next pair when words are left: true when one was asked for.
void AdvancePair(std::uint16_t& wordsRead, std::uint16_t& total) {
  {
    auto lock = DefaultTableLock();
    DefaultTableModel& m = DefaultTableUnlocked();
    total = m.TotalWords;
    if (m.WordsRead < m.TotalWords) {
      // Each reply covers two words and each pair moves the address by 4. With TotalWords 6,
      // WordsRead steps 0, 2, 4, 6 while ReadAddress moves by 4 each time; once the count reaches
      // the total, nothing changes.
      m.WordsRead = static_cast<std::uint16_t>(std::min<int>(m.WordsRead + 2, 0xFFFF));
      m.ReadAddress += 4;
    }
    wordsRead = m.WordsRead;
  }
}

// Restores the parameter window after the automatic download: the label and bar are hidden and
// zeroed, and the commands are enabled with their grids.
void EndParamBar() {
  Call(PV().ShowCommLabel, false);
  Call(PV().ShowParamBar, false);
  Call(PV().ParamBar, 0, 0);
  Call(V().OkPulsanti, true);
}

// Operation 23.
void StartLayoutRead() {
  // ResetTable sets LayoutItem to 0, so the first request asks for item 0.
  ResetTable();
  AbortEnabled.store(1);
  Send(42, 0);
  Go(167);
}

void State167() {
  if (!Awaited()) return;
  // Each reply moves on to the next item until the reply to item 6 arrives, so items 0 to 6 are
  // asked in turn.
  if (LayoutItem() > 5) {
    CurrentOperation.store(Op::None);
    Go(kStateIdle);
    return;
  }
  NextLayoutItem();
  SendLayoutItem();
}

void State168() {
  if (!Awaited()) return;
  const std::uint8_t item = LayoutItem();
  if (item == 0) {
    // No layout object: the user types it.
    {
      auto lock = DefaultTableLock();
      DefaultTableUnlocked().LayoutFromController = 0;
    }
    Call(DV().EnableInputs, true);
    Call(DV().EnableStart, true);
    CurrentOperation.store(Op::None);
    Go(kStateIdle);
  } else if (item > 5) {
    Call(DV().EnableStart, true);
    CurrentOperation.store(Op::None);
    Go(kStateIdle);
  } else {
    NextLayoutItem();
    SendLayoutItem();
    Go(167);
  }
  // Cleared on every pass through this state, so a negative reply or an abort from this read is
  // not seen by what follows.
  ReplyNegative.store(0);
  AbortSeen.store(0);
}

// Operation 24.
void StartDownload() {
  SendAddressPair();
  Go(170);
}

void State170() {
  if (!AwaitDownloadReply()) return;
  // Once the address pair is answered, request 30 with 2 follows; its reply is awaited in state
  // 171.
  Send(30, 2);
  Go(171);
}

void FinishRequestedDownload() {
  CurrentOperation.store(Op::None);
  Go(kStateIdle);
  Call(DV().EnableStart, true);
  Call(DV().EnableSave, true);
  DownloadActive.store(0, std::memory_order_release);
}

void State171() {
  std::uint16_t wordsRead = 0, total = 0;
  if (AwaitDownloadReply()) {
    {
      auto lock = DefaultTableLock();
      total = DefaultTableUnlocked().TotalWords;
      wordsRead = DefaultTableUnlocked().WordsRead;
    }
    if (wordsRead < total) {
      AdvancePair(wordsRead, total);
      Call(DV().SetProgress, wordsRead, total);
      SendAddressPair();
      Go(170);
    }
  } else if (TimedOut()) {
    return;  // handed to the time-out state
  }
  {
    auto lock = DefaultTableLock();
    total = DefaultTableUnlocked().TotalWords;
    wordsRead = DefaultTableUnlocked().WordsRead;
  }
  if (wordsRead >= total) FinishRequestedDownload();
}

// The automatic download's start after the list and its states.
void StartAddressesOfLayout(bool fromItems) {
  {
    auto lock = DefaultTableLock();
    DefaultTableModel& m = DefaultTableUnlocked();
    if (fromItems) TakeLayoutFromItems(m);
  }
  PrepareDownload();
  SendAddressPair();
  Go(174);
}

void State172() {
  if (!AwaitDownloadReply()) return;
  if (LayoutItem() > 5) {
    // After item 6, the layout is taken from the stored items, with unset ones counting 0, and the
    // word read starts.
    StartAddressesOfLayout(true);
    return;
  }
  NextLayoutItem();
  SendLayoutItem();
}

void SaveCacheAfterDownload() { Call(Cache().SaveFile); }

void State173() {
  if (!AwaitDownloadReply()) return;
  const std::uint8_t item = LayoutItem();
  if (item == 0) {
    // Item 0 here ends the automatic run without reading any words; the cache is still saved.
    EndParamBar();
    Go(kStateIdle);
    CurrentOperation.store(Op::None);
    DownloadActive.store(0, std::memory_order_release);
    SaveCacheAfterDownload();
  } else if (item > 5) {
    StartAddressesOfLayout(false);
  } else {
    DefaultTableValid.store(0);
    NextLayoutItem();
    SendLayoutItem();
    Go(172);
  }
  ReplyNegative.store(0);
  AbortSeen.store(0);
}

void State174() {
  if (!AwaitDownloadReply()) return;
  Send(30, 2);
  Go(175);
}

void State175() {
  if (!AwaitDownloadReply()) return;
  std::uint16_t wordsRead = 0, total = 0;
  {
    auto lock = DefaultTableLock();
    total = DefaultTableUnlocked().TotalWords;
    wordsRead = DefaultTableUnlocked().WordsRead;
  }
  Call(PV().ParamBar, static_cast<int>(wordsRead), static_cast<int>(total));
  if (wordsRead < total) {
    AdvancePair(wordsRead, total);
    Call(DV().SetProgress, wordsRead, total);
    SendAddressPair();
    Go(174);
  }
  if (wordsRead >= total) {
    CurrentOperation.store(Op::None);
    // The table is marked valid only once the count reaches the total.
    DefaultTableValid.store(1);
    DownloadActive.store(0, std::memory_order_release);
    Go(kStateIdle);
    EndParamBar();
    SaveCacheAfterDownload();
  }
}

}  // namespace

DefaultTableView& DefaultTableViewHooks() {
  static DefaultTableView view;
  return view;
}

void ResetDefaultTableViewForTesting() { DefaultTableViewHooks() = DefaultTableView{}; }

// LayoutFromController starts at 1, so the layout is expected from the controller unless state 168
// sees item 0.
void ResetTable() {
  {
    auto lock = DefaultTableLock();
    DefaultTableModel& m = DefaultTableUnlocked();
    m.StartAddress = 0;
    m.WordsRead = 0;
    m.DefaultWords.clear();
    m.TotalWords = 0;
    m.Par4End = m.Par2End = m.ParWEnd = m.ParP2End = 0;
    m.LayoutItem = 0;
    m.LayoutFromController = 1;
    m.ItemValues = {};
  }
  Call(DV().SetProgress, 0, 100);
  Call(DV().TableReset);
  Call(DV().EnableInputs, false);
}

void SetTableItem(std::uint8_t item, std::int32_t value) {
  if (item < 1 || item > 6) return;
  {
    auto lock = DefaultTableLock();
    DefaultTableModel& m = DefaultTableUnlocked();
    m.ItemValues[item] = static_cast<std::uint32_t>(value);
    // The value is widened through uint32, so a negative value becomes large and clamps to 65535:
    // -1 reads as 4294967295.
    const auto v = static_cast<std::int64_t>(static_cast<std::uint32_t>(value));
    // Ends out of order give no words rather than a wrapped count.
    switch (item) {
      case 1: m.StartAddress = static_cast<std::uint32_t>(value); break;
      case 2: m.TotalWords = Clamp16(v); break;
      case 3:
        m.Par4End = Clamp16(v);
        m.Par4Count = Clamp16(v / 4);
        break;
      case 4:
        m.Par2End = Clamp16(v);
        // Each count is the distance from the previous end. With Par4End 40 and Par2End 60,
        // Par4Count is 40 / 4 = 10 and Par2Count is (60 - 40) / 2 = 10.
        m.Par2Count = Clamp16((v - m.Par4End) / 2);
        break;
      case 5:
        m.ParWEnd = Clamp16(v);
        m.ParWCount = v == 0 ? 0 : Clamp16(v - m.Par2End);
        break;
      case 6:
        m.ParP2End = Clamp16(v);
        // With no ParWEnd, the P2 area follows the Par2 area: ParWEnd 0, Par2End 60 and ParP2End
        // 80 give (80 - 60) / 2 = 10.
        m.ParP2Count = v == 0 ? 0 : Clamp16((v - (m.ParWEnd != 0 ? m.ParWEnd : m.Par2End)) / 2);
        break;
      default: break;
    }
  }
  Call(DV().LayoutItemStored, item);
}

void PrepareDownload() {
  auto lock = DefaultTableLock();
  DefaultTableModel& m = DefaultTableUnlocked();
  // DefaultWords is sized to TotalWords zeros before any reply, and reading restarts at
  // StartAddress.
  m.DefaultWords.assign(m.TotalWords, 0);
  m.ReadAddress = m.StartAddress;
  m.WordsRead = 0;
}

void GoIdle() {
  DefaultAskedByUser = 0;
  // Without an SdoSession, the view's remote path takes over and the table is not marked valid.
  if (!SdoSession.load()) {
    Call(DV().RemoteGoIdle);
    return;
  }
  DefaultTableValid.store(1);
  Go(kStateIdle);
  CurrentOperation.store(Op::None);
}

namespace engine {

bool StartAutomaticDefaultDownload() {
  Call(PV().CommLabel, std::string("--> DEFAULT <---"));
  ResetTable();
  // Set before the first request, so the DefaultTableDownloading seam reports the download when
  // its replies arrive.
  DownloadActive.store(1, std::memory_order_release);
  AbortEnabled.store(1);
  Send(42, 0);
  Go(172);
  return true;
}

void DefaultTableConnectionLost() { DownloadActive.store(0, std::memory_order_release); }

// Until this runs, neither operation nor these states are registered, and the reply processor's
// seams do not reach this model.
void InstallDefaultTableOperations() {
  RegisterOperation(Op::ReadDefaultTableLayout, &StartLayoutRead);
  RegisterOperation(Op::DownloadDefaultTable, &StartDownload);
  RegisterState(167, &State167);
  RegisterState(168, &State168);
  RegisterState(170, &State170);
  RegisterState(171, &State171);
  RegisterState(172, &State172);
  RegisterState(173, &State173);
  RegisterState(174, &State174);
  RegisterState(175, &State175);
  ReplySeams& replies = ReplyProcessorSeams();
  replies.SetTableItem = [](std::uint8_t item, std::int32_t value) { SetTableItem(item, value); };
  replies.DefaultTableDownloading = [] { return DownloadActive.load(std::memory_order_acquire) != 0; };
  replies.DefaultTableWords = [](std::uint16_t first, std::uint16_t second) { StoreDefaultWords(first, second); };
  ParameterCacheHooks().StartDefaultTableDownload = &StartAutomaticDefaultDownload;
}

}  // namespace engine
