#pragma once
// The remote calibration menu: the controller's calibration services on a
// two-line display with six keys. The menu model (rmenu_model.h) does the
// talking: its requests go out through the request builder (code 59) from
// this window's 10 ms timer, only while the engine is parked in the menu's
// operation; its replies come in on the receive thread through the reply hook.

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

class FormTimer;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

class TFrmRMenu : public QWidget {
 public:
  explicit TFrmRMenu(QWidget* parent = nullptr);
  ~TFrmRMenu() override;

  // The menu's clock in milliseconds (tests run one of their own).
  void SetClock(std::function<std::uint32_t()> clock);

  void FormShow();
  void RMenuServicesGridClick();
  void RMenuStartServiceBTNClick();
  void RMenuStopServiceBTNClick();
  void RMenuServiceGUIButtonMouseUp(int key);
  void RMenuTimerCallback();
  void RMenuServiceManagerTimerCallback();
  void RMenuGUIUpdateTimerCallback();

  QTableWidget* RMenuServicesGrid;
  QPushButton *RMenuStartServiceBTN, *RMenuStopServiceBTN;
  QGroupBox* RMenuServiceGUITitle;
  QLabel *RMenuServiceGUILine1, *RMenuServiceGUILine2;
  std::array<QPushButton*, 6> RMenuServiceGUIButton{};
  FormTimer *RMenuTimer, *RMenuServiceManagerTimer, *RMenuGUIUpdateTimer;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Step();
  void RefreshServiceGui();
  void FollowHelperTimers();

  std::function<std::uint32_t()> clock_;
  bool closing_ = false;  // Close pressed; the stop of a running service is awaited
  bool closed_ = false;   // the menu gave its operation back
};

inline TFrmRMenu* FrmRMenu = nullptr;
