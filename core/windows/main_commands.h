#pragma once
// What the main window's commands reach in windows that other parts of the
// program build: each of those installs its hook here when it exists. A
// missing hook is skipped, or the window is shown as it is, as
// each line says. Installed and called on the user-interface thread.

#include <QObject>
#include <functional>

class QWidget;

namespace commands {

struct Hooks {
  // The parameter window's file commands, with the main window's control as
  // sender: open and verify a file (DiPcClick), save one (PcDiClick), print
  // (PcPrintClick). Missing: nothing happens.
  std::function<void(QObject* sender)> OpenParameterFile;
  std::function<void(QObject* sender)> SaveParameterFile;
  std::function<void(QObject* sender)> PrintParameters;

  // The customer-defaults window's access check (IsAllowed). Missing: refused.
  std::function<bool()> CustomerDefaultsAllowed;

  // The firmware download window: its file dialog (true when a file was
  // chosen), then its start (step -1, one step at once, its 40 ms timer on).
  // Missing: the window is shown modally as it is.
  std::function<bool()> FirmwareOpenDialog;
  std::function<void()> FirmwareBegin;

  // The troubleshooting viewer prepares its page and loads it; false when
  // its style file is unreadable and the page is not shown. Missing: the
  // viewer is shown as it is.
  std::function<bool()> ShowTroubleHelp;

  // The update check (CheckUpdate). Missing: its window is shown.
  std::function<void()> CheckUpdate;

  // The connection engine's part of Start, once the adapter is open:
  // ask for a node when none is chosen, then start the state machine.
  std::function<void()> StartConnection;

  // The node dialog empties its scan list (Reset_Griglia).
  std::function<void()> ResetNodeList;
};

Hooks& CommandHooks();

// Runs a window modally: a dialog's exec(), or an application-modal window
// until it hides. Tests replace the runner (null restores the real one), as
// nothing may block them.
using ModalRunner = std::function<void(QWidget* window)>;
void SetModalRunner(ModalRunner runner);
void RunModal(QWidget* window);

}  // namespace commands
