#pragma once
// The RAM window (two RAM cells) and the EEPROM window (one EEPROM cell):
// addresses and, in write mode, values edited as four hexadecimal digits;
// the engine reads or writes the cells while the window's operation runs.

#include <atomic>
#include <cstdint>

#include "core/engine/window_ports.h"
#include "diagnostics/service/service_window.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
namespace ui {
class SpinButtons;
}

namespace service {

// An edit and its spin buttons over one program-wide word.
class HexCell {
 public:
  HexCell(QLineEdit* edit, ui::SpinButtons* spin, std::atomic<std::uint32_t>& word);
  // The edit's change handler (the four-character rule).
  void EditChange();
  void SpinDown();
  void SpinUp();
  // Editable (edit and spins) or read-only; black or grey.
  void SetWritable(bool writable);
  void SetBlack(bool black);
  void Show();
  // The engine has read the cell: an address typed whole since the last read
  // is selected when it holds the keyboard, so the next one typed replaces
  // it (the full edit would refuse it).
  void Read();

  QLineEdit* edit;
  ui::SpinButtons* spin;

 private:
  std::atomic<std::uint32_t>& word_;
  bool typedWhole_ = false;  // four digits typed since the last read
};

}  // namespace service

class TRamForm : public service::ServiceWindow, public ports::RamPort {
 public:
  explicit TRamForm(QWidget* parent = nullptr);
  ~TRamForm() override;

  void AggiornaCellaRam() override;
  void EnableRamEditing(bool enabled) override;

  void FormActivate() override;
  void FormDeactivate() override;
  void SWButtonClick();
  void EWButtonClick();

  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* ARam1Edit;
  QLineEdit* ARam2Edit;
  QLineEdit* VRam1Edit;
  QLineEdit* VRam2Edit;
  ui::SpinButtons* ARam1Spin;
  ui::SpinButtons* ARam2Spin;
  ui::SpinButtons* VRam1Spin;
  ui::SpinButtons* VRam2Spin;
  QAbstractButton* SWButton;
  QAbstractButton* EWButton;
  QAbstractButton* ClButton;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ResetHeadings();
  service::HexCell address1_, address2_, value1_, value2_;
};

class TE2pForm : public service::ServiceWindow, public ports::EepromPort {
 public:
  explicit TE2pForm(QWidget* parent = nullptr);
  ~TE2pForm() override;

  void AggiornaCellaEep() override;
  void EnableEepromEditing(bool enabled) override;

  void FormActivate() override;
  void FormDeactivate() override;
  void SWButtonClick();
  void EWButtonClick();
  // The confirmed clearing of the whole EEPROM (also the parameter window's
  // Restore Default Parameters).
  void ClearEEprom();
  void EepromRngBtnClick();

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLineEdit* AEepEdit;
  QLineEdit* VEepEdit;
  ui::SpinButtons* AEepSpin;
  ui::SpinButtons* VEepSpin;
  QAbstractButton* SWButton;
  QAbstractButton* EWButton;
  QAbstractButton* BlButton;
  QAbstractButton* EepromRngBtn;
  QAbstractButton* ClButton;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Lock();
  service::HexCell address_, value_;
};

inline TRamForm* RamForm = nullptr;
inline TE2pForm* E2pForm = nullptr;
