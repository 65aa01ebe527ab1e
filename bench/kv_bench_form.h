#pragma once
// The motor test bench: live values of the DUT and the BACK controller, their
// links (START, STOP, RESET), speed and torque wheels, the bench modes and
// their procedures, saved points and the spreadsheet export. The bench runs
// on its own timer thread (every 20 ticks) from the first show on; the frame
// hook takes the controllers' frames on the receive thread.

#include <QWidget>
#include <array>
#include <memory>

#include "bench/bench_model.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShortcut;
class QTimer;
namespace os {
class TimerThread;
}
namespace ui {
class Wheel;
}

class TFKvBench : public QWidget {
 public:
  explicit TFKvBench(QWidget* parent = nullptr);
  ~TFKvBench() override;

  // One controller's panel (index 0 DUT, 1 BACK).
  struct Panel {
    QGroupBox* box = nullptr;
    ui::Wheel* VrTargetSpeed = nullptr;
    ui::Wheel* VrTorqueLimit = nullptr;
    QLabel* LTargetSpeed = nullptr;
    QLabel* LTorqueLimit = nullptr;
    QPushButton* BTargetSpeedMinus = nullptr;
    QPushButton* BTargetSpeedPlus = nullptr;
    QPushButton* BTorqueLimitMinus = nullptr;
    QPushButton* BTorqueLimitPlus = nullptr;
    QPushButton* LWheelSetpoint = nullptr;
    QPushButton* LWheelTorque = nullptr;
    QCheckBox* SBw = nullptr;
    QPushButton* BStart = nullptr;
    QPushButton* BStop = nullptr;
    QPushButton* BReset = nullptr;
    QLineEdit* ETemperatureLimit = nullptr;
    QLineEdit* EMotTemperatureLimit = nullptr;
    QLineEdit* ESpeedLimit = nullptr;
    QLineEdit* ECannode = nullptr;
    QLabel* LStatus = nullptr;
    std::array<QLabel*, bench::kObjectCount> labels{};
    std::array<QProgressBar*, bench::kObjectCount> gauges{};
  };

  // The frame hook (receive thread): the controllers' frames once the bench
  // was shown, whether it is visible or not.
  static void Receive(const CanFrame& frame);
  // The bench tick.
  void Main();
  void FunctionClick(int index, bench::BenchCommand command);
  void GModeClick();
  void LabelWheelClick(ui::Wheel* wheel);
  void StartTimer(ui::Wheel* wheel, int step);
  void TimerPremutoTimer();
  void MiniBOnMouseUp();
  void TimerGraphRefreshTimer();
  void BSaveDataClick();
  void BSaveFileClick();
  void BViewPointClick();
  void BExcelClick();
  // Stops and deletes the bench's timer thread (the program closes).
  void DeleteBenchTimerThread();

  bench::KvBenchModel& Model() { return model_; }
  os::TimerThread* BenchTimerThread() const { return timer_.get(); }
  QTimer* TimerPremuto() const { return premuto_; }
  bool Initialised() const { return model_.bus.initialised.load(); }

  std::array<Panel, 2> panels;
  QGroupBox* GMode;
  std::array<QRadioButton*, 9> modeItems{};
  QPushButton* BSaveData;
  QPushButton* BSaveFile;
  QPushButton* BViewPoint;
  QPushButton* BExcel;
  QPushButton* BitBtn1;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildPanel(int index);
  void FormShow();
  void InitGraphPointerControl();
  // The node and limit edits into the model, in its conversion order.
  void ReadEdits();
  void RefreshObjGraph(int index, int n);
  void AfterTick();
  void ShowBoxes();
  void FunctionKey(int key);

  bench::KvBenchModel model_;
  std::unique_ptr<os::TimerThread> timer_;
  QButtonGroup* modeGroup_;
  QTimer* premuto_;
  QTimer* graphRefresh_;
  ui::Wheel* premutoWheel_ = nullptr;
  int premutoStep_ = 0;  // TimerPremuto's Tag
  std::array<QShortcut*, 3> keys_{};
  bool boxesQueued_ = false;
};

inline TFKvBench* FKvBench = nullptr;
