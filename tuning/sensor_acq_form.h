#pragma once
// The sensor teaching window: current and speed set-points, the teaching
// (or, from release 41, a verify run), its phases, a speed scope, meters of
// the sensor's quality and two downloads (the angle per channel and the
// estimated back-EMF, which can be saved). Driven by the connection engine
// as operation 32. The toolbar and the bench open it by showing it.

#include <QWidget>
#include <array>
#include <cstdint>

#include "core/engine/window_ports.h"
#include "tuning/engine_window.h"
#include "tuning/sensor_teaching_model.h"
#include "tuning/tuning_frame.h"

class QChartView;
class QLabel;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
namespace ui {
class LedIndicator;
class Scope;
class SpinButtons;
}  // namespace ui
namespace tuningui {
class BandMeter;
}

class TFSensAcq : public tuningui::EngineWindow<TFSensAcq, tuning::SensorTeachingModel, ports::TuningPort> {
 public:
  explicit TFSensAcq(QWidget* parent = nullptr);

  void Trasmission(std::uint8_t negative) override;

  void FormShow();
  void FormClose();
  void UpDownIDClick(bool up);
  void UpDownSPEEDClick(bool up);
  void B_enableClick();
  void BGetGraphClick();
  void ApplyOffsetChange();
  void BGetBEMFClick();
  void BSaveBEMFClick();
  void BScreenshotClick();
  void Refresh();

  QLabel *StaticText1, *StaticText2, *Lv_release, *Lv_speed, *Lv_id, *AlLabel, *Lv_status;
  ui::SpinButtons *UpDownID, *UpDownSPEED;
  ui::LedIndicator *Ledconnect, *LedTerminated;
  QPushButton *B_enable, *b_verify;
  QSlider *KpErrorGain, *SpeedCl;
  QLabel *LkpErrorGain, *Lgain_red, *Lspeedcl, *Lspeedcl_val;
  std::array<QProgressBar*, 6> ProgressBars{};  // ProgressBar1-ProgressBar6
  std::array<QLabel*, 6> Images{};              // Image1-Image6
  QWidget* Panel7;
  QProgressBar* ProgressBarTOT;
  QLabel *Lspeed, *Langle, *Langlesin, *Langindex, *LAngleHyst, *LAngleDelay, *Langle_phase_dis, *Ltau_phase_dis,
      *Ltau_phase_dis_2;
  QLabel *Lampli, *LResolution, *LNoLinear, *Lshiftangle, *LAngleError, *LspeedError;
  tuningui::BandMeter *vrAmplitude, *vrResolution, *vrNoLinear, *vrShiftAngle, *vrAngleError, *vrSpeedError;
  QTabWidget* ParamControl;
  ui::Scope* VrScope;
  QChartView *Chart1, *ChartBEMF;
  std::array<QLineSeries*, tuning::SensorTeachingModel::kTraceChannels> AngleLines{};  // LineSeries2-11
  QLineSeries* LineSeries12;
  QPushButton *BGetGraph, *BGetBEMF, *BSaveBEMF, *BScreenshot;
  QSpinBox* ApplyOffset;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void RefreshCharts();
  std::array<std::size_t, tuning::SensorTeachingModel::kTraceChannels> angleDrawn_{};
  std::size_t bemfDrawn_ = 0;
  std::uint64_t scopeAdded_ = 0, scopeClears_ = 0;
};

inline TFSensAcq* FSensAcq = nullptr;
