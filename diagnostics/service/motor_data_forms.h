#pragma once
// The motor data window (the controller acquires its motor data) and the
// second hour meter window. The remote protocol serves both; with a
// controller served in the SDO dialect they say that the function is missing.

#include <string>

#include "core/engine/window_ports.h"
#include "diagnostics/service/service_window.h"

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
namespace ui {
class SpinButtons;
}

class TMDataForm : public service::ServiceWindow, public ports::MotorDataPort {
 public:
  explicit TMDataForm(QWidget* parent = nullptr);
  ~TMDataForm() override;

  // ports::MotorDataPort
  void MDataEdit(const std::string& text) override;
  void MDLabel(const std::string& text) override;
  void EnableInButton(bool enabled) override;
  void EnableSaButton(bool enabled) override;

  void FormActivate() override;
  void FormDeactivate() override;
  void InButtonClick();
  void SaButtonClick();
  void ClButtonClick();

  QLineEdit* MDataEditBox;
  QLabel* MDLabelText;
  QAbstractButton* InButton;
  QAbstractButton* SaButton;
  QAbstractButton* ClButton;

 private:
  // Deactivation and Close: operation, buttons and start flag back.
  void Stop();
};

class TSetHmForm : public QWidget {
 public:
  explicit TSetHmForm(QWidget* parent = nullptr);

  void FormActivate();
  void Hm_EditChange();
  void CSpinButton_hmDownClick();
  void CSpinButton_hmUpClick();
  void Save_ButtonClick();
  // The value the engine read, shown unless the user has typed one since
  // the window opened (what was typed is what a Save writes).
  void ShowReadValue(const std::string& text);

  QLineEdit* Hm_Edit;
  ui::SpinButtons* CSpinButton_hm;
  QAbstractButton* Save_Button;
  QAbstractButton* Cancel_Button;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Return saves, Escape cancels (ui::TakeWindowKey).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowValue();
  bool typed_ = false;  // the user has typed into Hm_Edit since the opening
};

inline TMDataForm* MDataForm = nullptr;
inline TSetHmForm* SetHmForm = nullptr;
