#pragma once
// The accelerator window: the controller measures the accelerator's voltage
// range in both directions (Acquire) and keeps it (Save); the engine shows
// each limit through ScriviEstremi and the window judges each direction.

#include <cstdint>
#include <string>

#include "core/engine/window_ports.h"
#include "diagnostics/service/service_window.h"
#include "diagnostics/service_rules.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
namespace ui {
class AnalogMeter;
}

class TPVaccForm : public service::ServiceWindow, public ports::AcceleratorPort {
 public:
  explicit TPVaccForm(QWidget* parent = nullptr);
  ~TPVaccForm() override;

  // ports::AcceleratorPort
  void NotAv(const std::string& text) override;
  void EnableAcquireSave(bool enabled) override;
  void ScriviEstremi(std::uint8_t value, std::uint8_t scale, ports::VaccDirection direction,
                     ports::VaccBound bound) override;
  void EnableAcVacc(bool enabled) override;
  void EnableSvVacc(bool enabled) override;

  void FormActivate() override;
  void FormDeactivate() override;
  void AcVaccClick();
  void SvVaccClick();

  const VaccLimitFlags& LimitFlags() const { return flags_; }

  QLineEdit* MinFwd;
  QLineEdit* MaxFwd;
  QLineEdit* MinBkw;
  QLineEdit* MaxBkw;
  ui::AnalogMeter* FWminAnalogMeter;
  ui::AnalogMeter* FWmaxAnalogMeter;
  ui::AnalogMeter* BWminAnalogMeter;
  ui::AnalogMeter* BWmaxAnalogMeter;
  QLabel* Imagetrac;
  QLabel* Imagepump;
  QAbstractButton* AcVacc;
  QAbstractButton* SvVacc;
  QAbstractButton* ClVacc;
  QLabel* NotAvLabel;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Judge(ui::AnalogMeter* maximum, ui::AnalogMeter* minimum);
  VaccLimitFlags flags_;
};

inline TPVaccForm* PVaccForm = nullptr;
