// The remote protocol's default table: its layout (23), asked by the
// default-table window or by the parameter window's Save, and its words (24)
// read from the controller's RAM into the default-table model. After a Save,
// the parameter file is written once the table is complete.

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/engine/default_table_ops.h"
#include "core/engine/engine_state.h"
#include "core/remote/remote_cursor.h"
#include "core/remote/remote_hooks.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "core/engine/main_globals.h"
#include "foundation/default_table_model.h"

namespace remote {
namespace default_table_ops {
namespace {

using namespace remote::hooks;

constexpr std::int8_t kStateLayoutItem = 57;
constexpr std::int8_t kStateTableWord = 58;

constexpr char kLayoutCommand = static_cast<char>(0xEC);
constexpr std::uint8_t kNoTable = 255;
constexpr std::uint8_t kWordValid = 0;
constexpr std::uint8_t kLastLayoutItem = 6;

void GridControls(bool enable) { Fire(Window().EnableGridControls, enable); }

// Back to the idle poll; an "O" goes first when the last parameter asks for one.
void EndTableOperation() {
  CurrentOperation.store(Op::None);
  if (RemoteStepO)
    SendAfterO("5", kRemoteIdle);
  else
    Send("5", kRemoteIdle);
}

// Save's way: the parameter window writes its file now.
void WriteParameterFile() {
  ModalGuard modal;
  Fire(Window().WriteParameterFileAfterDefaults);
}

std::uint8_t LayoutItem() {
  auto lock = DefaultTableLock();
  return DefaultTableUnlocked().LayoutItem;
}

void AskLayoutItem(std::uint8_t item) {
  {
    auto lock = DefaultTableLock();
    DefaultTableUnlocked().LayoutItem = item;
  }
  Send(kLayoutCommand + HexArg(item), kStateLayoutItem);
}

void StartLayout() {
  GridControls(false);
  ResetTable();
  DownloadActive.store(1, std::memory_order_release);
  AskLayoutItem(1);
}

// The word at the model's read address is asked for; false when none is left.
bool AskWord() {
  std::uint32_t address = 0;
  {
    auto lock = DefaultTableLock();
    const DefaultTableModel& m = DefaultTableUnlocked();
    if (m.WordsRead >= m.TotalWords) return false;
    address = m.ReadAddress;
  }
  Send("p" + HexArg(0) + HexArg(address >> 8 & 0xFF) + HexArg(address & 0xFF), kStateTableWord);
  return true;
}

void FinishDownload() {
  GridControls(true);
  DefaultTableValid.store(1);
  DownloadActive.store(0, std::memory_order_release);
  EndOperation();
  if (DefaultAskedByUser) {
    DefaultAskedByUser = 0;
    Fire(DefaultTableViewHooks().EnableStart, true);
    Fire(DefaultTableViewHooks().EnableSave, true);
  } else {
    WriteParameterFile();
  }
}

// The first word, or the end of a table without words.
void StartWords() {
  if (!AskWord()) FinishDownload();
}

// State 57: one layout item.
void StateLayoutItem() {
  const std::uint8_t item = LayoutItem();
  if (item < 1 || item > kLastLayoutItem) {
    // The window reset the table meanwhile: nothing is stored, nothing more asked.
    DownloadActive.store(0, std::memory_order_release);
    GridControls(true);
    EndTableOperation();
    return;
  }
  const bool none = ReplyByte(0) == kNoTable;
  const std::int32_t value = ReplyByte(1) + ReplyByte(2) * 256;
  if (none && item == 1) {
    // The controller has no default table.
    GridControls(true);
    SetTableItem(1, 0);
    EndTableOperation();
    DownloadActive.store(0, std::memory_order_release);
    if (!DefaultAskedByUser) WriteParameterFile();
    return;
  }
  SetTableItem(item, none ? 0 : value);
  if (item < kLastLayoutItem) {
    AskLayoutItem(static_cast<std::uint8_t>(item + 1));
    return;
  }
  if (DefaultAskedByUser) {
    GridControls(true);
    EndOperation();
    DefaultAskedByUser = 0;
    return;
  }
  PrepareDownload();
  StartWords();
}

void StartDownload() {
  DefaultAskedByUser = 1;
  StartWords();
}

// State 58: one word; the next follows two addresses on.
void StateTableWord() {
  std::uint16_t done = 0, total = 0;
  {
    auto lock = DefaultTableLock();
    DefaultTableModel& m = DefaultTableUnlocked();
    // The window may have dropped the words meanwhile: nothing is stored past them.
    if (ReplyByte(0) == kWordValid && m.WordsRead < m.DefaultWords.size())
      m.DefaultWords[m.WordsRead] = static_cast<std::uint16_t>(ReplyByte(1) << 8 | ReplyByte(2));
    if (m.WordsRead < m.TotalWords) {
      ++m.WordsRead;
      m.ReadAddress += 2;
    }
    done = m.WordsRead;
    total = m.TotalWords;
  }
  if (done < total) {
    Fire(DefaultTableViewHooks().SetProgress, static_cast<int>(done), static_cast<int>(total));
    AskWord();
    return;
  }
  FinishDownload();
}

}  // namespace
}  // namespace default_table_ops

void InstallDefaultTableDownload() {
  using namespace default_table_ops;
  RegisterOperation(Op::ReadDefaultTableLayout, &StartLayout);
  RegisterOperation(Op::DownloadDefaultTable, &StartDownload);
  RegisterState(kStateLayoutItem, &StateLayoutItem);
  RegisterState(kStateTableWord, &StateTableWord);
}

}  // namespace remote
