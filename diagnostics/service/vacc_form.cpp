/*
 * Shows the accelerator's forward and backward voltage limits, each on a meter and in a read-only
 * edit, with Acquire, Save and Close. The window registers itself as the accelerator port while it
 * exists. ScriviEstremi writes one limit, and once a direction has both limits it judges the pair.
 * The window asks for the AcceleratorRange operation on activation and Acquire, and ends it on
 * deactivation and close. Requests go out through the VaccAcquireRequest and VaccSaveRequest
 * flags.
 */
#include "diagnostics/service/vacc_form.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <charconv>

#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "foundation/value_format.h"
#include "platform/ui/analog_meter.h"
#include "platform/ui/cp1252.h"

namespace {

using service::MakeButton;
using service::MakeLabel;

// Lime marks the green zones, both at rest and for a plausible pair.
const QColor kLime(0x00, 0xFF, 0x00);

// Meter at rest: the minimum meter green below 20 % and above 100 %, the
// maximum meter green above 80 %.
void RestZones(ui::AnalogMeter* meter, bool minimum) {
  if (minimum) {
    meter->SetZones(20, 100);
  } else {
    meter->SetZones(0, 80);
  }
  // The middle zone takes the palette's light colour.
  meter->SetZoneColors(kLime, meter->palette().light().color(), kLime);
}

// The meters start with a maximum of 10; each limit then sets the maximum to its own scale.
ui::AnalogMeter* MakeMeter(QWidget* parent, const char* name, bool minimum, int x, int y) {
  auto* meter = new ui::AnalogMeter(parent);
  meter->setObjectName(QString::fromLatin1(name));
  meter->setGeometry(x, y, 150, 110);
  meter->SetMaximum(10);
  meter->SetTicks(20);
  meter->SetCaption(QStringLiteral("V"));
  RestZones(meter, minimum);
  return meter;
}

QLineEdit* MakeLimitEdit(QWidget* parent, const char* name, int x, int y) {
  QLineEdit* edit = service::MakeEdit(parent, name, "", x, y, 80, 24);
  // These edits are written only by ScriviEstremi.
  edit->setReadOnly(true);
  return edit;
}

// A small drawing of the vehicle the controller drives.
QPixmap VehiclePicture(bool pump) {
  // The pump drawing is a body with a round pump and two pipes; the other is a vehicle with two
  // black wheels.
  QPixmap picture(110, 80);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::darkGray, 2));
  p.setBrush(QColor(0xF0, 0xB0, 0x20));
  if (pump) {
    p.drawRect(20, 20, 60, 40);
    p.drawEllipse(QPointF(80, 40), 16, 16);
    p.drawLine(96, 40, 108, 40);
    p.drawLine(4, 40, 20, 40);
  } else {
    p.drawRect(10, 30, 70, 30);
    p.drawRect(50, 10, 30, 20);
    p.drawLine(80, 10, 100, 10);
    p.drawLine(100, 10, 100, 60);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(25, 64), 10, 10);
    p.drawEllipse(QPointF(70, 64), 10, 10);
  }
  return picture;
}

QLabel* MakePicture(QWidget* parent, const char* name, bool pump) {
  // Both pictures share one position, and FormActivate shows exactly one of them.
  QLabel* label = MakeLabel(parent, name, "", 292, 16, 110, 80);
  label->setPixmap(VehiclePicture(pump));
  return label;
}

}  // namespace

TPVaccForm::TPVaccForm(QWidget* parent) : ServiceWindow(parent) {
  setObjectName(QStringLiteral("PVaccForm"));
  setWindowTitle(QStringLiteral("KOVO Corvan - Program Vacc -"));
  setFixedSize(694, 337);
  setProperty("helpContext", 18);

  MakeLabel(this, "Label1", "FORWARD", 20, 16, 120, 22);
  MakeLabel(this, "Label2", "Minimum:", 20, 46, 90, 22);
  MakeLabel(this, "Label3", "Maximum:", 20, 76, 90, 22);
  MinFwd = MakeLimitEdit(this, "MinFwd", 112, 44);
  MaxFwd = MakeLimitEdit(this, "MaxFwd", 112, 74);
  MakeLabel(this, "Label4", "BACKWARD", 420, 16, 120, 22);
  MakeLabel(this, "Label5", "Minimum:", 420, 46, 90, 22);
  MakeLabel(this, "Label6", "Maximum:", 420, 76, 90, 22);
  MinBkw = MakeLimitEdit(this, "MinBkw", 512, 44);
  MaxBkw = MakeLimitEdit(this, "MaxBkw", 512, 74);

  FWminAnalogMeter = MakeMeter(this, "FWminAnalogMeter", true, 16, 112);
  FWmaxAnalogMeter = MakeMeter(this, "FWmaxAnalogMeter", false, 176, 112);
  BWminAnalogMeter = MakeMeter(this, "BWminAnalogMeter", true, 368, 112);
  BWmaxAnalogMeter = MakeMeter(this, "BWmaxAnalogMeter", false, 528, 112);

  Imagetrac = MakePicture(this, "Imagetrac", false);
  Imagepump = MakePicture(this, "Imagepump", true);
  Imagepump->hide();

  NotAvLabel = MakeLabel(this, "NotAv", "", 16, 234, 662, 24);
  NotAvLabel->setAlignment(Qt::AlignCenter);
  NotAvLabel->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));

  AcVacc = MakeButton(this, "AcVacc", "&Acquire", 120, 280, 120, 34);
  SvVacc = MakeButton(this, "SvVacc", "&Save", 287, 280, 120, 34);
  ClVacc = MakeButton(this, "ClVacc", "Close", 454, 280, 120, 34);
  // Acquire and Save stay disabled until the port's enable calls turn them on.
  AcVacc->setEnabled(false);
  SvVacc->setEnabled(false);
  connect(AcVacc, &QAbstractButton::clicked, this, [this] { AcVaccClick(); });
  connect(SvVacc, &QAbstractButton::clicked, this, [this] { SvVaccClick(); });
  // Close ends the operation and clears the message before the window closes.
  connect(ClVacc, &QAbstractButton::clicked, this, [this] {
    FormDeactivate();
    NotAvLabel->clear();
    close();
  });
  // The destructor clears this registration again.
  ports::SetAcceleratorPort(this);
}

TPVaccForm::~TPVaccForm() { ports::SetAcceleratorPort(nullptr); }

void TPVaccForm::NotAv(const std::string& text) { NotAvLabel->setText(ui::ToQString(text)); }

void TPVaccForm::EnableAcquireSave(bool enabled) {
  AcVacc->setEnabled(enabled);
  SvVacc->setEnabled(enabled);
}

void TPVaccForm::EnableAcVacc(bool enabled) { AcVacc->setEnabled(enabled); }
void TPVaccForm::EnableSvVacc(bool enabled) { SvVacc->setEnabled(enabled); }

void TPVaccForm::ScriviEstremi(std::uint8_t value, std::uint8_t scale, ports::VaccDirection direction,
                               ports::VaccBound bound) {
  std::string text;
  // The one-decimal text is parsed back into volts; if parsing fails, volts stays 0.
  FormatScaledOneDecimal(text, value, scale);
  double volts = 0;
  std::from_chars(text.data(), text.data() + text.size(), volts);
  const bool backward = direction == ports::VaccDirection::Backward;
  const bool minimum = bound == ports::VaccBound::Minimum;
  ui::AnalogMeter* meter = backward ? (minimum ? BWminAnalogMeter : BWmaxAnalogMeter)
                                    : (minimum ? FWminAnalogMeter : FWmaxAnalogMeter);
  QLineEdit* edit = backward ? (minimum ? MinBkw : MaxBkw) : (minimum ? MinFwd : MaxFwd);
  // The meter's range follows the scale sent with the value.
  meter->SetMaximum(scale);
  meter->SetValue(volts);
  edit->setText(ui::ToQString(text + " V"));
  // A direction is judged once both its limits are on their meters.
  if (flags_.Shown(backward, minimum))
    backward ? Judge(BWmaxAnalogMeter, BWminAnalogMeter) : Judge(FWmaxAnalogMeter, FWminAnalogMeter);
}

void TPVaccForm::Judge(ui::AnalogMeter* maximum, ui::AnalogMeter* minimum) {
  // If the pair is plausible, both meters switch to a narrow lime band from 40 to 60; otherwise
  // both return to their rest zones.
  if (VaccRangePlausible(maximum->Value(), minimum->Value(), maximum->Maximum())) {
    const QColor face = palette().button().color();
    for (ui::AnalogMeter* meter : {maximum, minimum}) {
      meter->SetZones(40, 60);
      meter->SetZoneColors(face, kLime, face);
    }
    return;
  }
  RestZones(maximum, false);
  RestZones(minimum, true);
}

void TPVaccForm::FormActivate() {
  service::ApplyTexts(this);
  // Address 5 shows the pump picture; any other address shows the vehicle.
  const bool pump = ControllerAddress.load() == 5;
  Imagepump->setVisible(pump);
  Imagetrac->setVisible(!pump);
  flags_.Activate();
  // The operation is asked for only while a controller is connected.
  if (ControllerConnected.load()) AskOperation(Op::AcceleratorRange);
}

void TPVaccForm::FormDeactivate() {
  // Deactivation gives the operation back, disables both buttons and withdraws any acquire or save
  // request.
  EndOperation(Op::AcceleratorRange);
  EnableAcquireSave(false);
  VaccAcquireRequest.store(0);
  VaccSaveRequest.store(0);
}

void TPVaccForm::AcVaccClick() {
  // Acquire asks for the operation before raising its request flag.
  AskOperation(Op::AcceleratorRange);
  VaccAcquireRequest.store(1);
}

// Save only raises its flag; it does not ask for the operation.
void TPVaccForm::SvVaccClick() { VaccSaveRequest.store(1); }

void TPVaccForm::closeEvent(QCloseEvent* event) {
  // Closing also deactivates the window and clears the message.
  FormDeactivate();
  NotAvLabel->clear();
  ServiceWindow::closeEvent(event);
}
