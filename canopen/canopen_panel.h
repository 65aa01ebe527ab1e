#pragma once
// The CANopen master test panel: NMT commands, the two receive PDOs built
// from its wheels and command boxes, the life time writes, and four sender
// threads. With a module loaded (the custom module panel) its fixed
// controls give way to the module's group boxes and the senders take their
// frames from the module; while the back-to-back test owns a PDO slot the
// sender takes that frame from the test. Frames go out as non-requests and
// nothing waits for an answer.

#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "canopen/canopen_master.h"
#include "core/can/can_types.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
namespace os {
class TimerThread;
}
namespace ui {
class Wheel;
}
namespace canopen {
class BtbPdoSource;
class NameLabel;
}  // namespace canopen

// What the panel needs from outside its folder; the wiring fills it.
struct CanOpenPanelHooks {
  std::function<int()> LatencySetting;            // empty: 100
  std::function<void()> StartConnection;          // the main window's Start1Click
  std::function<void()> ShowFreeMessages;         // the free-message transmitter
  std::function<void()> ShowBackToBack;           // the back-to-back test window
  std::function<void(const CanFrame&)> Transmit;  // empty: the CAN front end, as a non-request
  std::function<bool()> AdapterOpen;              // empty: the CAN front end's
  canopen::BtbPdoSource* BackToBack = nullptr;    // the back-to-back test's PDO slots
};
CanOpenPanelHooks& CanOpenPanelWindowHooks();

class TFCanOpen : public QWidget {
 public:
  explicit TFCanOpen(QWidget* parent = nullptr);
  ~TFCanOpen() override;

  static constexpr int kWidth = 663;
  static constexpr int kHeight = 575;
  static constexpr int kExtraHeight = 203;
  static constexpr int kExtraWidth = 666;

  void SendMsg(std::uint8_t kind, std::uint32_t value, const CanFrame& frame = {});
  void Pdo1TxON() { SendMsg(1, 0); }
  void Pdo2TxON() { SendMsg(2, 0); }
  void Pdo3TxON() { SendMsg(6, 0); }
  void Pdo4TxON() { SendMsg(7, 0); }

  // Frame hook of the received-frame processor (receive thread): while the
  // panel is shown the frame goes on to the custom module panel.
  static void Receive(const CanFrame& frame);

  QGroupBox* GetPanelPdo(int n) const;
  void EnableCustomForm(bool on);
  void StartTimer(int step);
  void OMouseUp();
  void WheelSpeedMouseDown(ui::Wheel* wheel);
  void NmtReq(QPushButton* button);
  void LifeTimeChange();
  void EnablePdoClick(int sender);
  void NodeIdExit();
  void epsClick();
  void BcustomClick();
  void TimerPremutoTimer();
  void BCloseClick();
  void HelpButtonClick();
  void BFreeMsgClick();
  void BTestBTBClick();

  // The node number every identifier is built with (NodeId's tag); the
  // back-to-back test writes it before it asks for life time writes.
  std::uint32_t NodeTag() const { return nodeTag_; }
  void SetNodeTag(std::uint32_t node) { nodeTag_ = node; }
  os::TimerThread* PdoTxThread(int sender) const { return senders_[static_cast<std::size_t>(sender)].get(); }
  // The wanted state of each sender (the LEDs' tags: -1 wanted at start).
  int LedTag(int sender) const { return ledTags_[static_cast<std::size_t>(sender)]; }
  // The interval a sender has without a module.
  std::uint32_t DefaultInterval(int sender) const;
  void RestoreSenderIntervals();

  ui::Wheel* RepeatWheel = nullptr;

  QGroupBox* GroupNmt;
  QPushButton *Boperational, *Bpreoperational, *Breset;
  QCheckBox* Csync;
  QGroupBox *Panel1, *Panel2;
  ui::Wheel *VrTargetSpeed, *VrBrake, *VrSpeedPump, *VrEvp, *VrEvp2, *VrTorqueMot, *VrTorqueBrk, *VrSteerAngle;
  std::array<canopen::NameLabel*, 8> NameLabels{};  // LWheel1..LWheel8
  QLabel *Lsetpoint, *Lbrakepot, *Lspeedpump, *Levp, *Levp2, *Ltorquemot, *Ltorquebrk, *Lsteerangle;
  QToolButton *BTargetSpeedMinus, *TargetSpeedPlus;
  std::array<QCheckBox*, 16> R{};
  std::array<QCheckBox*, 4> EnablePdoTx{};  // EnablePdo1tx..EnablePdo4tx
  QWidget* Panel3;
  QLineEdit *NodeId, *LifeTime;
  QCheckBox* eps;
  QPushButton *BitBtn1, *BFreeMsg, *BTestBTB, *BClose, *HelpButton;
  std::array<QGroupBox*, 10> PanelC{};  // PanelC1..PanelC10
  QTabWidget* PagePdoRx;
  std::array<QWidget*, 3> Page{};  // Page1..Page3
  QGroupBox* PanelButton;
  QTimer* TimerPremuto;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildFixedControls();
  void BuildModuleHosts();
  void PlaceControls();
  void VrChange(ui::Wheel* wheel, QLabel* label);
  canopen_master::PanelControls ReadControls() const;
  void SetSender(int sender, bool run);
  void SuspendSenders();
  void Transmit(const CanFrame& frame);
  bool AdapterIsOpen() const;

  std::array<std::unique_ptr<os::TimerThread>, 4> senders_;
  std::array<int, 4> ledTags_{-1, 0, 0, 0};
  canopen_master::PanelCounters counters_;
  std::uint32_t nodeTag_ = 0;
  int repeatStep_ = 0;
  bool moduleLayout_ = false;
  // The height the layout asked for: on a screen too small for it the window
  // scrolls, and its controls keep their places.
  int askedHeight_ = kHeight;
};

inline TFCanOpen* FCanOpen = nullptr;
