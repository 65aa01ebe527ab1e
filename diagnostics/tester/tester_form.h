#pragma once
// The tester window: up to 14 live channels (tester items, PDO signals and
// the CAN error-frame count) in a value grid and a chart, and their
// recording to a ";"-separated file.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/window_ports.h"
#include "diagnostics/tester/tester_recorder.h"
#include "diagnostics/tester/tester_slots.h"

class LiveChart;
class QAction;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;
class FormTimer;
class TesterGridDelegate;

class TTestForm : public QWidget, public ports::TesterPort, private SlotView {
  Q_OBJECT

 public:
  explicit TTestForm(QWidget* parent = nullptr);
  ~TTestForm() override;

  // The slots (the PDO decoder reads SlotKind and SlotRow from any thread).
  TesterSlots Slots;
  std::uint32_t ChartElapsedMs = 0;
  std::uint32_t LastErrorFrameCount = 0;

  // Engine port.
  std::optional<std::int32_t> GetSlotItem(int slot) override;
  void UpdateTesterSlot(int slot) override;
  void FillTesterItemList() override;
  void RecLabel(const std::string& text, bool visible) override;
  void ProgressRecTest(int position, int maximum, bool visible) override;
  void EnableLiveValues(bool enabled) override;

  void ClearTesterSlots(std::uint8_t mode);
  // The list freed: tester-item slots cleared, Test1Grid disabled with two rows.
  void ResetItemList();
  void ToggleTesterSlot(TesterSlotKind kind, std::int32_t row, const std::string& name);
  // Any thread: the grid, chart and recorder work runs on the user-interface thread.
  void ShowSlotValue(int slot, const std::string& text, double value);
  void AddPointToChart(int slot, float value);
  void IsSeriesActive();
  void UpdateChartTime(bool restart);
  // The chart clock as if it had run `elapsedMs` already, so points that
  // follow continue a chart filled earlier.
  void SetChartElapsed(std::uint32_t elapsedMs);
  void NormalizeSeries(bool on);
  std::string GetSlotName(int slot) const { return Slots.GetSlotName(slot); }
  // Test2Grid rows 1-5 of every column pair: name and value cells (printing).
  std::vector<std::array<std::string, 2>> PrintRows() const;

  // Handlers.
  void FormActivate();
  void FormDeactivate();
  void FormResize();
  void GridSelectCell(QTableWidget* grid, int column, int row);
  void CheckBoxGridClick(QLabel* label);
  void TestCloseClick();
  void SDDSClick();
  void Button1Click();
  void EnlargeButtonClick();
  void ResetGraphClick();
  void BloadxmlClick();
  void ErrorFrames1Click();
  void StartRecordButtonClick();
  void StopRecordButtonClick();
  void TimerStopDataTimer();

  // The recorder (its settings are the settings window's).
  TesterRecorder& Recorder() { return *recorder_; }
  int HoverRow(int grid) const { return hoverRow_[static_cast<std::size_t>(grid)]; }
  // The list index in the hidden column of each Test1Grid row.
  const std::vector<std::int32_t>& RowItems() const { return rowItems_; }

  QMenuBar* MainMenu1 = nullptr;
  QAction* BLoadXml = nullptr;
  QAction* ErrorFrames1 = nullptr;
  QTableWidget* Test1Grid = nullptr;
  QTableWidget* PdoGrid = nullptr;
  QTableWidget* Test2Grid = nullptr;
  LiveChart* Chart1 = nullptr;
  QWidget* PanelChk = nullptr;
  QLabel* AlarmCaption = nullptr;
  QLabel* AlSecLabel = nullptr;
  QLabel* RecLabelCtl = nullptr;
  QProgressBar* ProgressRecTestCtl = nullptr;
  QPlainTextEdit* DBMemoTester = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* TestPrn = nullptr;
  QPushButton* StartRecordButton = nullptr;
  QPushButton* StopRecordButton = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* EnlargeButton = nullptr;
  QPushButton* ResetGraph = nullptr;
  QPushButton* TestClose = nullptr;
  FormTimer* TimerStopData = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TesterGridDelegate;
  // SlotView
  void ShowSlotAssignment(int slot, const std::string& name, bool active) override;
  void EmptySlot(int slot) override;
  void DivideSeries(int slot, double divisor) override;
  void SeriesInUse(bool any) override;

  void ShowSlotValueHere(int slot, const std::string& text, std::optional<double> value);
  void SetCell(QTableWidget* grid, int row, int column, const std::string& text);
  void OMouseMove(QTableWidget* grid, int row);
  void StopRecordingWithMessage(const std::string& text);
  bool Recording() const;

  std::unique_ptr<TesterRecorder> recorder_;
  std::vector<std::int32_t> rowItems_;
  std::array<int, 2> hoverRow_{};
  std::array<QLabel*, 2> gridLabels_{};
  double chartOrigin_ = 0;
  bool activeNow_ = false;
};

inline TTestForm* TestForm = nullptr;
