#include "platform/ui/first_input.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace ui {

namespace {

constexpr const char* kSelectorName = "SelectOnKeyboard";

// Selects the control's text again when it really gets the keyboard, once:
// its window gets it from the window manager only later, and what came
// between (a window's own activation, a value set) must not leave the next
// value typed to be added to the text.
class SelectOnKeyboard : public QObject {
 public:
  explicit SelectOnKeyboard(QWidget* control) : QObject(control) {
    setObjectName(kSelectorName);
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::FocusIn) {
      watched->removeEventFilter(this);
      deleteLater();
      SelectText(static_cast<QWidget*>(watched));
    }
    return false;
  }
};

}  // namespace

void GiveFirstInput(QWidget* control) {
  if (control == nullptr) return;
  control->setFocus(Qt::OtherFocusReason);
  SelectText(control);
  if (!control->hasFocus() && control->findChild<QObject*>(kSelectorName, Qt::FindDirectChildrenOnly) == nullptr)
    new SelectOnKeyboard(control);
}

void SelectText(QWidget* control) {
  if (control == nullptr) return;
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->selectAll();
  } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) {
    spin->selectAll();
  } else if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->lineEdit() != nullptr) {
    combo->lineEdit()->selectAll();
  }
}

}  // namespace ui
