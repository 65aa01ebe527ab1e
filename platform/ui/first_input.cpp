#include "platform/ui/first_input.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QEvent>
#include <QFocusEvent>
#include <QObject>
#include <QString>
#include <QWidget>

namespace ui {

namespace {

constexpr const char* kSelectorName = "SelectOnKeyboard";

// Selects the control's text again each time it really gets the keyboard,
// until the technician uses it: its window gets the keyboard from the window
// manager only later, perhaps more than once, and what comes between (a late
// activation of another window, a value set) must not leave the next value
// typed to be added to the text.
class SelectOnKeyboard : public QObject {
 public:
  explicit SelectOnKeyboard(QWidget* control) : QObject(control) {
    setObjectName(kSelectorName);
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
        // Clicked into: the click places the cursor. Any other way in (the
        // window's activation, which Qt may also report as a Tab) selects.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
          Done(watched);
        else
          SelectText(static_cast<QWidget*>(watched));
        break;
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::Hide: Done(watched); break;
      default: break;
    }
    return false;
  }

 private:
  void Done(QObject* watched) {
    // Gone at once for GiveFirstInput, which may arm the control again
    // before the deferred delete.
    setObjectName(QString());
    watched->removeEventFilter(this);
    deleteLater();
  }
};

}  // namespace

void GiveFirstInput(QWidget* control) {
  if (control == nullptr) return;
  control->setFocus(Qt::OtherFocusReason);
  SelectText(control);
  if (control->findChild<QObject*>(kSelectorName, Qt::FindDirectChildrenOnly) == nullptr) new SelectOnKeyboard(control);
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
