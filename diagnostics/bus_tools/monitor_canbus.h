#pragma once
// The CAN bus monitor window: the scrolling grid and the per-identifier
// overview over the display's rows, the filter list, the trigger grid with
// its pre- and post-trigger gauges, and the saved text log. Frames reach it
// through the capture that LogCanFrame's store hook fills on any thread.

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <string>

#include "diagnostics/bus_tools/monitor_capture.h"
#include "diagnostics/bus_tools/monitor_display.h"

class FormTimer;
class QLabel;
class QListView;
class QLineEdit;
class QPainter;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QStyleOptionViewItem;
class MonitorFilterModel;

// The process-wide capture the store hook fills (it outlives the window, so
// a frame logged while the window goes is still safe).
MonitorCapture& MonitorCaptureInstance();

// What the monitor needs of other windows; wiring installs it.
struct MonitorHooks {
  std::function<std::string()> MainCaption;  // the saved log's first line
};
MonitorHooks& MonitorWindowHooks();

// The grid's rows (or the overview's) plus the last, empty row that carries
// the end mark. Rows are appended at the end and removed at the front in
// batches; texts are made when a cell is painted.
class MonitorGridModel : public QAbstractTableModel {
 public:
  MonitorGridModel(const MonitorDisplay& display, bool overview, QObject* parent);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Apply(const MonitorDisplay::Change& change);
  void ResetRows();

 private:
  const MonitorRow* RowAt(int row) const;
  const MonitorDisplay& display_;
  bool overview_;
  int count_ = 0;
};

class TMonitorCanbus : public QWidget {
 public:
  explicit TMonitorCanbus(QWidget* parent = nullptr);
  ~TMonitorCanbus() override;

  void BStopClick();
  void BtriggerClick();
  void BsaveClick();
  void BresetClick();
  void BfilClick();
  void BSortFilterClick();
  void BFilterClearClick();
  void BDecHexClick();
  void BRelativeClick();
  void BtimeTypeClick();
  void BoverviewClick();
  void GridTriggerClick();
  void TimerStringTimer();
  // Paints one cell of either grid.
  static void MonitorGridDrawCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
  // Called by the communication error handler; posted when called off the UI thread.
  void StopMonitor();

  MonitorDisplay& Display() { return display_; }
  bool TriggerValid() const { return triggerValid_; }

  QTableView *MonitorGrid, *MonitorGridOver;
  QListView* Filter;
  QPushButton *Bfil, *BSortFilter, *BFilterClear, *BStop, *BDecHex, *BRelative, *BtimeType, *Breset, *Btrigger,
      *Boverview, *Bsave, *BClose;
  QTableWidget* GridTrigger;
  QLabel *Label1, *Label2, *LDropped;
  QProgressBar *GaugePreTrig, *GaugePostTrig;
  QLineEdit *EPreFrame, *EPostFrame;
  FormTimer* TimerString;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CaptureChanged();
  void PaintTriggerRow();
  void ShowGauges();
  void EKeyPress();
  void SetTriggerOn(bool on);

  MonitorCapture& capture_;
  MonitorDisplay display_;
  MonitorGridModel* gridModel_;
  MonitorGridModel* overModel_;
  MonitorFilterModel* filterModel_;
  bool triggerValid_ = true;
  bool triggerEdited_ = false;
  bool filterAll_ = true;
  bool filterFullTold_ = false;
};

inline TMonitorCanbus* MonitorCanbus = nullptr;
