#pragma once
// The back-to-back endurance test window: the two controllers' edits and
// received values, the pause settings, the cycle grid with its C1/C2 radios,
// the 100 ms scheduler and the CAN-debug link to the CAN monitor. It reaches
// the CANopen panel and the monitor only through BtbHooks, which wiring fills;
// an unset hook does nothing.

#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <string>

#include "bench/btb_model.h"
#include "core/can/can_types.h"

class FormTimer;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QToolButton;

// A monitor gauge as the test mirrors it.
struct BtbGauge {
  int position = 0;
  int maximum = 1;
};

// What the test needs of the CANopen master panel and the CAN monitor.
struct BtbHooks {
  // The panel: its NodeId tag, SendMsg of a kind with a value, and the
  // sender thread behind a PDO slot (0-3) started or stopped.
  std::function<void(int node)> SetPanelNodeTag;
  std::function<void(int kind, int value)> SendMsg;
  std::function<void(int slot, bool running)> SetRunning;
  // The monitor: copy the frame counts, set its trigger button and click it;
  // its capture's CAN-debug flags; its save; its two gauges.
  std::function<void(const std::string& preFrames, const std::string& postFrames, bool on)> MonitorTrigger;
  std::function<void(bool armed)> SetCanDebugArmed;
  std::function<void(bool fired)> SetCanDebugTrigger;
  std::function<void()> MonitorSave;
  std::function<BtbGauge()> MonitorPreGauge;
  std::function<BtbGauge()> MonitorPostGauge;
};
BtbHooks& BtbWindowHooks();

class TFTestBTB : public QWidget {
 public:
  explicit TFTestBTB(QWidget* parent = nullptr);
  ~TFTestBTB() override;

  void EditChange(QLineEdit* edit);
  void BstartClick();
  void BstopClick();
  void BpauseClick();
  void ResetDataControlFromCan();
  void TimerSchedulerTimer();
  void InitDataConfig();
  bool GetNextCycle();
  void GridConfigCycleDrawCell();
  void SaveConfigClick();
  void LoadConfigClick();
  void triggerClick();
  void BSaveCanDebugClick();
  // The monitor's two gauges copied into the test's (TimerGauges, each tick).
  void ShowGauges();

  // The CANopen panel's seam (user-interface thread): the RPDO frame of a
  // slot 0-3, and whether the test owns the slot now.
  bool GetTxPdo(int slot, CanFrame& frame);
  bool BtbPdoActive(int slot) const;
  // The CAN monitor's view of the CAN-debug link.
  bool CanDebugArmed() const { return model_.canDebugArmed.load() != 0; }
  bool CanDebugTrigger() const { return model_.canDebugTrigger.load() != 0; }

  // The per-frame hook (receive thread): takes the controllers' EMCY and
  // TPDO frames while the window is visible.
  static void UpdateDataControlFromCan(const CanFrame& frame);

  const bench::BtbScheduler& Model() const { return model_; }

  QGroupBox *GroupController1, *GroupController2, *GroupPause, *GroupCanDebug;
  QLineEdit *Enode1, *Enode2, *Elifetime1, *Elifetime2;
  QLineEdit *Etempmot_stop, *Etempmot_restart, *Etemp_stop, *Etemp_restart, *Etimesleep_after_min, *Etimesleep;
  QLineEdit *EPreFrame, *EPostFrame;
  QLabel *Lspeed1, *Lspeed2, *Lcurrent1, *Lcurrent2, *Lwar1, *Lwar2, *Ltempmot1, *Ltempmot2, *Ltemp1, *Ltemp2;
  QLabel *Lemgy1, *Lemgy2, *Lemgy1_us, *Lemgy2_us;
  QLabel *Lstatus, *Lworktime, *Ltotworktime;
  QPushButton *Bstart, *Bpause, *Bstop, *trigger, *BSaveCanDebug, *BitBtn1;
  QToolButton *LoadConfig, *SaveConfig;
  QProgressBar *GaugePreTrig, *GaugePostTrig;
  QTableWidget* GridConfigCycle;
  FormTimer* TimerScheduler;
  FormTimer* TimerGauges;  // mirrors the monitor's gauges while CAN-debug is armed

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct RadioCell {
    QWidget* panel = nullptr;
    QRadioButton* c1 = nullptr;
    QRadioButton* c2 = nullptr;
  };

  QWidget* BuildController(int index);
  QWidget* BuildPause();
  QWidget* BuildCanDebug();
  void BuildGrid();
  void ShowGridFromModel();
  void ReadGridIntoModel();
  void ShowEditsFromModel();
  void ShowScheduler();
  void ShowReceived(unsigned changed);

  bench::BtbScheduler model_;
  std::array<RadioCell, 4> radios_{};
  std::array<QLineEdit*, 10> configEdits_{};
  // Labels of the values the receive thread changed, not yet shown: bits
  // per controller (EMCY, EMCY "us", TPDO1, TPDO2).
  std::atomic<unsigned> pendingLabels_{0};
  std::atomic<bool> visible_{false};
};

inline TFTestBTB* FTestBTB = nullptr;
