#include "diagnostics/service/motor_data_forms.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <optional>

#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_session.h"
#include "diagnostics/service_rules.h"
#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/window_keys.h"
#include "platform/ui/spin_buttons.h"

using service::MakeButton;
using service::MakeLabel;

// ---- motor data --------------------------------------------------------------

TMDataForm::TMDataForm(QWidget* parent) : ServiceWindow(parent) {
  setObjectName(QStringLiteral("MDataForm"));
  setWindowTitle(QStringLiteral("KOVO Corvan - MOTOR DATA -"));
  setFixedSize(640, 480);
  setProperty("helpContext", 19);
  MakeLabel(this, "Label1", "MOTOR DATA VALUE: ", 120, 80, 200, 24);
  MDataEditBox = service::MakeEdit(this, "MDataEdit", "", 330, 78, 120, 26);
  MDataEditBox->setReadOnly(true);
  MDLabelText = MakeLabel(this, "MDLabel", "", 20, 180, 600, 26);
  MDLabelText->setAlignment(Qt::AlignCenter);
  MDLabelText->setStyleSheet(QStringLiteral("font-weight: bold;"));
  InButton = MakeButton(this, "InButton", "&Init", 90, 380, 130, 34);
  SaButton = MakeButton(this, "SaButton", "&Start", 255, 380, 130, 34);
  ClButton = MakeButton(this, "ClButton", "&Close", 420, 380, 130, 34);
  InButton->setEnabled(false);
  SaButton->setEnabled(false);
  connect(InButton, &QAbstractButton::clicked, this, [this] { InButtonClick(); });
  connect(SaButton, &QAbstractButton::clicked, this, [this] { SaButtonClick(); });
  connect(ClButton, &QAbstractButton::clicked, this, [this] { ClButtonClick(); });
  ports::SetMotorDataPort(this);
}

TMDataForm::~TMDataForm() { ports::SetMotorDataPort(nullptr); }

void TMDataForm::MDataEdit(const std::string& text) { MDataEditBox->setText(ui::ToQString(text)); }
void TMDataForm::MDLabel(const std::string& text) { MDLabelText->setText(ui::ToQString(text)); }
void TMDataForm::EnableInButton(bool enabled) { InButton->setEnabled(enabled); }
void TMDataForm::EnableSaButton(bool enabled) { SaButton->setEnabled(enabled); }

void TMDataForm::FormActivate() {
  service::ApplyTexts(this);
  if (!ControllerConnected.load()) return;
  // The SDO dialect has no motor data step: say so rather than wait forever.
  if (SdoSession.load()) {
    EndOperation(Op::MotorData);
    MDLabel(service::Text(TxtMotorDataNotAvailable));
    return;
  }
  AskOperation(Op::MotorData);
}

void TMDataForm::Stop() {
  EndOperation(Op::MotorData);
  InButton->setEnabled(false);
  SaButton->setEnabled(false);
  MotorDataStart.store(0);
}

void TMDataForm::FormDeactivate() {
  Stop();
  MDLabelText->clear();
}

void TMDataForm::InButtonClick() {
  SaButton->setEnabled(true);
  MDLabel(service::Text(TxtBlockMotorForward));
}

void TMDataForm::SaButtonClick() {
  MotorDataStart.store(1);
  InButton->setEnabled(false);
  SaButton->setEnabled(false);
  MDLabel(service::Text(TxtReadingMotorData));
}

void TMDataForm::ClButtonClick() {
  Stop();
  close();
}

// ---- second hour meter -------------------------------------------------------

TSetHmForm::TSetHmForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("SetHmForm"));
  setWindowTitle(QStringLiteral("KOVO Corvan - Set 2nd Hour Meter -"));
  setFixedSize(312, 162);
  setProperty("helpContext", 26);
  Hm_Edit = service::MakeEdit(this, "Hm_Edit", "0", 90, 30, 110, 28);
  Hm_Edit->setAlignment(Qt::AlignRight);
  CSpinButton_hm = new ui::SpinButtons(QStringLiteral("CSpinButton_hm"), this);
  CSpinButton_hm->setGeometry(202, 30, 20, 28);
  Save_Button = MakeButton(this, "Save_Button", "Sa&ve", 40, 100, 100, 32);
  Cancel_Button = MakeButton(this, "Cancel_Button", "&Cancel", 172, 100, 100, 32);
  // Return on a button presses that button, not the window's Save.
  for (QAbstractButton* b : {Save_Button, Cancel_Button})
    if (auto* push = qobject_cast<QPushButton*>(b)) push->setAutoDefault(true);
  connect(Hm_Edit, &QLineEdit::textEdited, this, [this] { Hm_EditChange(); });
  connect(CSpinButton_hm->Down(), &QToolButton::clicked, this, [this] { CSpinButton_hmDownClick(); });
  connect(CSpinButton_hm->Up(), &QToolButton::clicked, this, [this] { CSpinButton_hmUpClick(); });
  connect(Save_Button, &QAbstractButton::clicked, this, [this] { Save_ButtonClick(); });
  connect(Cancel_Button, &QAbstractButton::clicked, this, [this] { close(); });
  // A held Return saves once, also on a focused button.
  ui::IgnoreHeldEnter(this);
}

void TSetHmForm::FormActivate() { service::ApplyTexts(this); }

void TSetHmForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TSetHmForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Typed digits replace the value shown; added to it they would make
  // another number (1250 and 1300 typed make 12501300, capped to 99999).
  typed_ = false;
  ui::GiveFirstInput(Hm_Edit);
  if (!SdoSession.load()) return;
  // The SDO dialect cannot read or write the second hour meter: the requests
  // go, and so does the window, once it is on screen.
  WithdrawRequest(Op::ReadHourMeter2);
  WithdrawRequest(Op::WriteHourMeter2);
  QTimer::singleShot(0, this, [this] {
    ui::MessageDlg(service::Text(TxtNotSupported), ui::MsgIcon::Warning, ui::Ok);
    close();
  });
}

void TSetHmForm::keyPressEvent(QKeyEvent* event) {
  // Escape closes as Cancel does.
  if (!ui::TakeWindowKey(this, event, Save_Button)) QWidget::keyPressEvent(event);
}

void TSetHmForm::ShowValue() { Hm_Edit->setText(QString::number(HourMeter2Value)); }

void TSetHmForm::ShowReadValue(const std::string& text) {
  if (typed_) {
    // The engine has just stored what it read; the number typed stays the
    // one a Save writes.
    if (const auto typed = HourMeterFromText(ui::FromQString(Hm_Edit->text())))
      HourMeter2Value = static_cast<std::uint32_t>(*typed);
    return;
  }
  Hm_Edit->setText(ui::ToQString(text));
  if (focusWidget() == Hm_Edit) Hm_Edit->selectAll();
}

void TSetHmForm::Hm_EditChange() {
  typed_ = true;
  const std::optional<std::int32_t> value = HourMeterFromText(ui::FromQString(Hm_Edit->text()));
  if (!value) {
    ui::MessageDlg("'" + ui::FromQString(Hm_Edit->text()) + "' is not a valid integer value", ui::MsgIcon::Error,
                   ui::Ok);
    // The edit shows the value a Save would write, ready to be typed over.
    ShowValue();
    Hm_Edit->selectAll();
    return;
  }
  HourMeter2Value = static_cast<std::uint32_t>(*value);
  if (Hm_Edit->text() != QString::number(*value)) ShowValue();
}

void TSetHmForm::CSpinButton_hmDownClick() {
  if (HourMeter2Value > 0) --HourMeter2Value;
  ShowValue();
}

void TSetHmForm::CSpinButton_hmUpClick() {
  if (HourMeter2Value < static_cast<std::uint32_t>(kHourMeterMaximum)) ++HourMeter2Value;
  ShowValue();
}

void TSetHmForm::Save_ButtonClick() {
  PendingRequests.fetch_or(Req::WriteHourMeter2);
  // The window stays until the write is answered: a number typed meanwhile
  // replaces the one saved instead of joining it.
  if (focusWidget() == Hm_Edit) Hm_Edit->selectAll();
}
