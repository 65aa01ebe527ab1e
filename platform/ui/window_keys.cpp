#include "platform/ui/window_keys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace ui {

bool TakeWindowKey(QWidget* window, QKeyEvent* event, QAbstractButton* okButton) {
  // Ctrl or Alt with these keys means something else to someone else.
  const Qt::KeyboardModifiers plain = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (window == nullptr || plain != Qt::NoModifier) return false;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (okButton == nullptr || !okButton->isVisibleTo(window) || !okButton->isEnabled()) return false;
      okButton->click();
      return true;
    case Qt::Key_Escape: window->close(); return true;
    default: return false;
  }
}

}  // namespace ui
