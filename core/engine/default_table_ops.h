#pragma once
// The default-table download in the connection engine: the layout read on
// request (operation 23, states 167 and 168), the download on request
// (operation 24, states 170 and 171) and the automatic download after a
// complete parameter list (states 172 to 175). The layout items and the words
// arrive on the receive thread and go into the default-table model under its
// lock (foundation/default_table_model.h); what the window shows goes
// through DefaultTableView. Qt-free; the states run on the user-interface
// thread.

#include <cstdint>
#include <functional>

struct DefaultTableView {
  // The window's edits and buttons after ResetTable's model reset.
  std::function<void()> TableReset;
  // A layout item stored (receive thread: the window posts its edits).
  std::function<void(std::uint8_t item)> LayoutItemStored;
  std::function<void(bool)> EnableInputs;  // cmdStart and the six layout edits
  std::function<void(bool)> EnableStart;
  std::function<void(bool)> EnableSave;
  std::function<void(int position, int maximum)> SetProgress;
  // GoIdle's branch for the remote protocol (RemoteState and its timer).
  std::function<void()> RemoteGoIdle;
};
DefaultTableView& DefaultTableViewHooks();

// ResetTable: the model back to its empty layout, then the window.
void ResetTable();
// SetTableItem: a layout item's value (receive thread; a refused item is 0).
void SetTableItem(std::uint8_t item, std::int32_t value);
// TMainForm::GoIdle: back to the idle state after Stop and Clear.
void GoIdle();
// Sizes DefaultWords to TotalWords and starts ReadAddress at StartAddress.
void PrepareDownload();

namespace engine {
// Registers states and operations, the reply processor's hooks and the list
// read's automatic download.
void InstallDefaultTableOperations();
// The list read's seam: starts the automatic download (always takes over).
bool StartAutomaticDefaultDownload();
// The connection is gone: a download in progress stores nothing more.
void DefaultTableConnectionLost();
}  // namespace engine

void ResetDefaultTableViewForTesting();
