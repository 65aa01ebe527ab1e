#pragma once
// The motor autotuning window: switches the controller's procedure on,
// acknowledges its steps, follows its state and shows the measured motor
// constants; in advanced mode also the result grids, the PID test with its
// trace and the export. Driven by the connection engine as operation 31.

#include <QWidget>
#include <cstdint>

#include "core/engine/window_ports.h"
#include "tuning/engine_window.h"
#include "tuning/motor_tuning_model.h"
#include "tuning/tuning_frame.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QValueAxis;
namespace ui {
class LedIndicator;
class SpinButtons;
}  // namespace ui

class TFMotorAcq : public tuningui::EngineWindow<TFMotorAcq, tuning::MotorTuningModel, ports::TuningPort> {
 public:
  explicit TFMotorAcq(QWidget* parent = nullptr);

  // Engine calls (user-interface thread).
  void Trasmission(std::uint8_t negative) override;

  void FormShow();
  void FormClose();
  void BnextClick();
  void BretryClick();
  void VrPowerTORClick();
  void VButtonEFFClick();
  void KpKiUpDownClick(bool kpButton, bool up);
  void GridSelectCell(int col, int row);
  void GridClick();
  void BSaveFileClick();
  void BScreenshotClick();
  // Shows the model's state.
  void Refresh();

  QLabel *StaticText1, *StaticText2;
  QLabel *Lv_release, *Lv_nominalcap, *Lv_bandwidth_k, *Lv_nominal_imaxamps, *Lv_imaxamps, *Lv_error, *AlLabel;
  QLabel *Lv_status, *Image;
  ui::LedIndicator *Ledconnect, *LedTerminated;
  QPushButton *B_enable, *VrPowerTOR, *VButtonEFF, *Bnext, *Bretry, *BitBtn1, *BScreenshot, *BSaveFile, *BSaveEEP;
  QProgressBar* ProgressBar;
  QTableWidget *Grid, *Grid2;
  QWidget* PanelPID;
  QLabel *LTestPI, *LKpPid, *LKiPid, *LKpPidNow, *LKpPidChange, *LKiPidNow, *LKiPidChange;
  ui::SpinButtons *KpUpDown, *KiUpDown;
  QProgressBar* GaugeDataGraph;
  QChartView* Chart;
  QLineSeries *FastLineSeries1, *FastLineSeries2;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QValueAxis *axisX_ = nullptr, *axisY_ = nullptr;
  int chartDrawn_ = 0;
};

inline TFMotorAcq* FMotorAcq = nullptr;
