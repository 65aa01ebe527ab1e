#pragma once
// The parameter file's commands on the user-interface thread: the writer's
// PcDiClick and the parameter window's File Save (FileSaveClick), and the
// reader's DiPcClick, with their boxes and dialogs through the dialog
// service. They gather what the windows show and call the Qt-free writer and
// reader.

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/param_file_format.h"

class QObject;

struct ParamFileSources {
  // Local time of a save (tests fix it); empty: the system clock.
  std::function<std::tm()> Now;
  // The logbook window: LogGrid columns 1-4 of entries 1..AlarmLogCount, when
  // the logbook has been read (AlarmLogValid). Empty: no logbook rows.
  std::function<std::optional<std::vector<std::array<std::string, 4>>>()> Logbook;
  // The default-table window's table when DefaultTableValid is 1.
  std::function<std::optional<DefaultTableData>()> DefaultTable;
  // The file window: shows the opened file (TFOpenCsV::OpenFile).
  std::function<void(const std::filesystem::path&)> ShowFileWindow;
  // The parameter window's in-grid controls (EnableGridControls).
  std::function<void(bool)> EnableGridControls;
};
ParamFileSources& ParamFileHooks();

// Writes a parameter file (asks for the name and the comment).
void PcDiClick(QObject* sender);
// The parameter window's save dialog, shared by the file and its exports.
std::optional<std::filesystem::path> AskParameterFileToSave();
// The parameter window's File Save.
void FileSaveClick(QObject* sender);
// Ends a File Save of the remote protocol that waits for the default table:
// writes the file when `write` (the table is complete), then brings the
// parameter window back and takes the notice down. Nothing when none waits,
// so a lost connection can call it whatever was going on.
void FinishFileSave(bool write);
// Opens, checks and loads a parameter file, then shows it.
void DiPcClick(QObject* sender);

// Installs what the parameter files need from the engine (the default table).
void InstallParameterFileCommands();
