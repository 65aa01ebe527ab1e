#include "canopen/change_wheel.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <optional>
#include <string>

#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/wheel.h"

namespace {

std::optional<int> WholeNumber(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

TFChangeWheel::TFChangeWheel(QWidget* parent) : QDialog(parent) {
  setObjectName("FChangeWheel");
  setWindowTitle("Change Wheel Properties");
  const struct {
    QLineEdit** edit;
    const char* name;
    const char* caption;
  } rows[] = {{&EditMin, "EditMin", "Min Range"}, {&EditMax, "EditMax", "Max Range"}, {&EditValue, "EditValue", "Value"}};
  int y = 12;
  for (const auto& r : rows) {
    auto* label = new QLabel(r.caption, this);
    label->setObjectName(QString("L") + r.name);
    label->setGeometry(12, y + 3, 80, 20);
    *r.edit = new QLineEdit(this);
    (*r.edit)->setObjectName(r.name);
    (*r.edit)->setGeometry(96, y, 100, 24);
    (*r.edit)->installEventFilter(this);
    y += 32;
  }
  BClose = new QPushButton("Close", this);
  BClose->setObjectName("BClose");
  BClose->setGeometry(96, y + 4, 100, 28);
  connect(BClose, &QPushButton::clicked, this, [this] { close(); });
  setFixedSize(212, y + 44);
}

void TFChangeWheel::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  shown_ = TargetWheel;
  if (!shown_) return;
  EditMin->setText(QString::number(shown_->minimum()));
  EditMax->setText(QString::number(shown_->maximum()));
  EditValue->setText(QString::number(shown_->value()));
  // The position takes the keyboard at every opening, selected so that typed
  // digits replace it; otherwise the control used last time would keep it.
  ui::GiveFirstInput(EditValue);
}

bool TFChangeWheel::eventFilter(QObject* watched, QEvent* event) {
  // Clicking into an edit empties it for the new number.
  if (event->type() == QEvent::MouseButtonPress)
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) edit->clear();
  return QDialog::eventFilter(watched, event);
}

bool TFChangeWheel::ApplyEdits() {
  for (QLineEdit* edit : {EditMin, EditMax, EditValue}) {
    const std::optional<int> v = WholeNumber(edit->text());
    if (!v) {
      ui::ShowExceptionBox("'" + ui::FromQString(edit->text()) + "' is not a valid integer value");
      edit->setFocus();
      return false;
    }
    if (!shown_) continue;
    if (edit == EditMin)
      shown_->setMinimum(*v);
    else if (edit == EditMax)
      shown_->setMaximum(*v);
    else
      shown_->setValue(*v);
  }
  return true;
}

void TFChangeWheel::done(int result) {
  // A close reaches here through reject() too; Escape reaches only here.
  if (!ApplyEdits()) return;
  // The wheel may go with a reloaded module; the next caller names its own.
  TargetWheel = nullptr;
  QDialog::done(result);
}
