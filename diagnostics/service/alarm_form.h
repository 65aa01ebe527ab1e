#pragma once
// The alarm logbook window: the engine writes the entries into LogGrid and
// the current alarm into Log2Label; the window asks for a read or a clear,
// prints the rows and saves them as a ";"-separated file.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/window_ports.h"
#include "diagnostics/service/service_window.h"
#include "diagnostics/service_rules.h"

class QAbstractButton;
class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QTextEdit;

class TAlarmForm : public service::ServiceWindow, public ports::AlarmPort {
 public:
  explicit TAlarmForm(QWidget* parent = nullptr);
  ~TAlarmForm() override;

  // ports::AlarmPort
  void AzzeraTabella() override;
  void WriteLogRow(int row, const std::array<std::string, 5>& cells) override;
  void EnableLogButtons(bool enabled) override;

  void FormActivate() override;
  void FormDeactivate() override;
  void UpButtonClick();
  void ClrButtonClick();
  void SaveClick();
  void LogGridSelectCell(int row, int column);

  // Every cell of the grid as shown, title row first.
  LogbookGrid GridCells() const;
  // Columns 1-4 of entries 1..count (the parameter file's and the print's rows).
  std::vector<std::array<std::string, 4>> EntryRows(int count) const;

  QLabel* Log1Label;
  QLabel* Log2Label;
  QTableWidget* LogGrid;
  QAbstractButton* UpButton;
  QAbstractButton* ClrButton;
  QAbstractButton* OutButton;
  QAbstractButton* AlarmPrn;
  QAbstractButton* Save;
  QTextEdit* DBMemoAlLogbook;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void WidenFor(const QTableWidgetItem* item);
};

inline TAlarmForm* AlarmForm = nullptr;
