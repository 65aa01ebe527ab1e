/*
 * Fills the tester window hooks, the XML PDO decoder hooks, the print's tester rows, the engine's
 * record reset and the remote protocol's recording stop. Each reaches TestForm, FLoadXml or
 * MainForm through its global pointer at call time. The decoder and the tester window share the
 * slot table in TestForm->Slots: the decoder toggles slots, reads which rows hold PDO items and
 * shows values back in them. Uninstall empties these same hooks, including the one set in
 * RemoteView.
 */
#include "wiring/install_tester.h"

#include "wiring/install_service_windows.h"

#include <QLabel>
#include <QTableWidget>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "canopen/load_xml_form.h"
#include "core/engine/engine_records.h"
#include "core/remote/remote_transport.h"
#include "core/windows/main_form.h"
#include "diagnostics/language_appliers.h"
#include "diagnostics/tester/tester_form.h"
#include "diagnostics/tester/tester_hooks.h"
#include "diagnostics/tester/tester_slots.h"
#include "parameters/language_appliers.h"
#include "parameters/print_command.h"
#include "platform/ui/cp1252.h"

void InstallTesterWindows() {
  TesterHooks& h = TesterWindowHooks();
  h.ControllerName = [] {
    // Trailing spaces are stripped, so "ABC  " becomes "ABC"; leading spaces stay, and the service
    // and tuning hooks return the label unstripped.
    std::string name = MainForm ? ui::FromQString(MainForm->NameLabel->text()) : std::string();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  };
  h.MainWindowWidth = [] { return MainForm ? MainForm->width() : 0; };
  h.ShowMainWindow = [] {
    if (MainForm) MainForm->setVisible(true);
  };
  h.PrintCommand = [](QObject* sender) { PcPrintClick(sender); };
  h.SetTextsTestForm = &SetTextsTestForm;
  h.SetTextsTestAdvanced = &SetTextsTestAdvanced;
  h.DescribeItem = &ItemDescription;
  h.LoadXml = [] {
    if (FLoadXml) FLoadXml->Load1Click();
  };
  h.PdoGridSelect = [](int column, int row) {
    if (FLoadXml) FLoadXml->GridSelectCell(column, row);
  };
  XmlDecoderHooks& x = XmlDecoderWindowHooks();
  x.ClearPdoSlots = [] {
    if (TestForm) TestForm->ClearTesterSlots(1);
  };
  x.ToggleSlot = [](std::int32_t row, const std::string& name) {
    if (TestForm) TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, row, name);
  };
  x.PdoSlotRows = [] {
    // Starts from NoSlots, so slots of other kinds, and every slot while there is no tester
    // window, keep that value.
    xmldecoder::SlotRows rows = xmldecoder::NoSlots();
    if (!TestForm) return rows;
    // Bounded by both kSlots and kTesterSlotCount so neither array is indexed past its end; kind
    // and row are separate atomic loads.
    for (int slot = 0; slot < xmldecoder::kSlots && slot < kTesterSlotCount; ++slot)
      if (TestForm->Slots.SlotKind[static_cast<std::size_t>(slot)].load() == static_cast<std::uint8_t>(TesterSlotKind::PdoItem))
        rows[static_cast<std::size_t>(slot)] = TestForm->Slots.SlotRow[static_cast<std::size_t>(slot)].load();
    return rows;
  };
  x.ShowSlotValue = [](int slot, const std::string& text, double value) {
    if (TestForm) TestForm->ShowSlotValue(slot, text, value);
  };
  x.ShowPdoGrid = [](const std::vector<std::string>& rows) {
    if (!TestForm) return;
    QTableWidget* grid = TestForm->PdoGrid;
    // setRowCount drops rows past the new count; cells already holding an item are reused, only
    // empty ones get a new one.
    grid->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      if (!grid->item(r, 0)) grid->setItem(r, 0, new QTableWidgetItem);
      grid->item(r, 0)->setText(ui::ToQString(rows[static_cast<std::size_t>(r)]));
    }
    // The whole names, the title row's included.
    grid->resizeColumnToContents(0);
    // At least 140 pixels even when every name is shorter; FormResize then lays the window out
    // with the grid shown.
    grid->setColumnWidth(0, std::max(140, grid->columnWidth(0)));
    grid->setVisible(true);
    TestForm->FormResize();
  };
  PrintHooks().TesterRows = [] {
    return TestForm ? TestForm->PrintRows() : std::vector<std::array<std::string, 2>>{};
  };
  RecordSeams().TesterWindowReset = [] {
    if (TestForm) TestForm->ResetItemList();
  };
  RemoteViewHooks().StopTesterRecording = [] {
    // Recording stops through an atomic store of 0.
    if (TestForm) TestForm->Recorder().TesterRecording.store(0);
  };
}

void UninstallTesterWindows() {
  TesterWindowHooks() = TesterHooks{};
  XmlDecoderWindowHooks() = XmlDecoderHooks{};
  PrintHooks().TesterRows = nullptr;
  RecordSeams().TesterWindowReset = nullptr;
  RemoteViewHooks().StopTesterRecording = nullptr;
}
