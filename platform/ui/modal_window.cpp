#include "platform/ui/modal_window.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include "platform/ui/keyboard_record.h"

namespace ui {
namespace {

constexpr const char* kLifterName = "ModalLifter";

// Turns the window back into a plain one once it has hidden; by then Qt has
// taken it off the modal list, so nothing stays blocked.
class ModalLifter : public QObject {
 public:
  explicit ModalLifter(QWidget* window) : QObject(window), window_(window) {
    setObjectName(kLifterName);
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A minimised window gets a hide event too, but stays shown and modal.
    if (watched == window_ && event->type() == QEvent::Hide && !window_->isVisible())
      window_->setWindowModality(Qt::NonModal);
    return false;
  }

 private:
  QWidget* window_;
};

}  // namespace

bool IsKeptAbove(const QWidget* window, const QWidget* below) {
  if (window == nullptr || below == nullptr) return false;
  const QWindow* target = below->window()->windowHandle();
  const QWindow* w = window->window()->windowHandle();
  if (target == nullptr || w == nullptr) return false;
  // Bounded: a chain of transient windows is short, and must not loop.
  for (int depth = 0; depth < 32; ++depth) {
    w = w->transientParent();
    if (w == nullptr) return false;
    if (w == target) return true;
  }
  return false;
}

void KeepAbove(QWidget* window, QWidget* owner) {
  if (window == nullptr) return;
  if (owner == nullptr) owner = QApplication::activeWindow();
  if (owner != nullptr) owner = owner->window();
  if (owner == nullptr || owner == window) return;
  QWindow* ownerHandle = owner->windowHandle();
  if (ownerHandle == nullptr) return;
  window->winId();  // the native window the owner is set on
  QWindow* handle = window->windowHandle();
  if (handle == nullptr) return;
  // An owner kept above the window already stays so: a loop of transient
  // windows would never end the walks up the chain that Qt makes.
  if (IsKeptAbove(owner, window)) return;
  handle->setTransientParent(ownerHandle);
}

void ReleaseFromOwner(QWidget* window) {
  if (window == nullptr) return;
  if (QWindow* handle = window->windowHandle()) handle->setTransientParent(nullptr);
}

void ShowModal(QWidget* window, QWidget* owner) {
  if (window == nullptr) return;
  if (!window->isVisible()) {
    if (window->findChild<QObject*>(kLifterName, Qt::FindDirectChildrenOnly) == nullptr)
      new ModalLifter(window);
    KeepAbove(window, owner);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
  } else {
    window->raise();
  }
  GiveKeyboardTo(window);
}

int ExecModal(QDialog* dialog, QWidget* owner) {
  if (dialog == nullptr) return QDialog::Rejected;
  if (!dialog->isVisible()) KeepAbove(dialog, owner);
  return dialog->exec();
}

}  // namespace ui
