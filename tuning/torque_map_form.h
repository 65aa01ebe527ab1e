#pragma once
// The torque map window: the MTPA page (five current-angle points whose gamma
// angle and slip gain are trimmed with + and -) and the torque map page (a
// 10 x 10 grid read cell by cell, edited cell by cell, and a cell to jump
// to), an applied torque, FINISH and SAVE. Driven by the connection engine
// as operation 34; its reply hook decodes on the user-interface thread.

#include <QWidget>
#include <cstdint>

#include "core/engine/window_ports.h"
#include "tuning/engine_window.h"
#include "tuning/torque_map_model.h"
#include "tuning/tuning_frame.h"

class QChartView;
class QGroupBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QValueAxis;
namespace ui {
class LedIndicator;
}

class TFTorqueMap : public tuningui::EngineWindow<TFTorqueMap, tuning::TorqueMapModel, ports::TorqueMapPort> {
 public:
  explicit TFTorqueMap(QWidget* parent = nullptr);

  void Trasmission(std::uint8_t negative) override;
  void KeepAliveSeen() override { model_.KeepAliveSeen.store(1); }
  void ReinitRequest() override { model_.ReinitRequest.store(1); }

  void FormClose();
  void BScreenshotClick();
  void BsaveClick();
  void BTorqueAppliedClick();
  void BupdateClick();
  void TorqueGridSelectCell(int col, int row);
  void TorqueGridDblClick();
  void TorqueGridSetEditText(int col, int row, const std::string& text);
  void TorqueGridExit();
  void MapClick(int item);
  void BApplyMtpaClick();
  void BplusminusMouseDown(tuning::TorqueMapModel::Button b);
  void BplusminusMouseUp(tuning::TorqueMapModel::Button b);
  void BFinishMtpaClick();
  void Refresh();

  QLabel *StaticText1, *StaticText2, *Lv_release, *Lv_error, *AlLabel, *Limax_amps, *Lv_status, *Image;
  ui::LedIndicator *Ledconnect, *LedTerminated;
  QLabel *Lid_perc, *Lid_perc_feed, *Liq_perc, *Liq_perc_feed, *LidNOTready, *LMotorTemperature, *LMotorCurrent;
  QProgressBar *CIDset, *CIDfeed, *CIQset, *CIQfeed, *CTimer;
  QLabel* LTorqueMapTitle;
  QTableWidget* TorqueGrid;
  QLineEdit* TorqueApplied;
  QPushButton *BTorqueApplied, *Bupdate, *Bsave, *BScreenshot;
  QGroupBox* Map;
  QRadioButton *MapMtpa, *MapTorque;
  QGroupBox* PanelMtpa;
  QLabel *L[5], *Lgamma[5];
  QPushButton *Bplus, *Bminus, *BplusKslip, *BminusKslip, *BApplyMtpa, *BFinishMtpa;
  QLineEdit *Egamma, *Eslipgain;
  QLabel *LGammaAngle, *Label14;
  QChartView* ChartMtpa;
  QLineSeries* Series1;

 private:
  void RefreshGrid();
  QValueAxis* axisY_ = nullptr;
  int litCol_ = -1, litRow_ = -1;
};

inline TFTorqueMap* FTorqueMap = nullptr;
