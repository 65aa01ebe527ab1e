#include "core/windows/window_closing.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "core/engine/window_requests.h"
#include "platform/ui/window_aside.h"

namespace windowclose {

namespace {

// Watches one window; a child of it, so it goes with the window.
class CloseRule : public QObject {
 public:
  explicit CloseRule(QWidget* window) : QObject(window) {
    setObjectName("CloseRule");
    window->installEventFilter(this);
  }

  QPointer<QWidget> mainWindow;
  std::vector<OperationCode> operations;

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A spontaneous hide is the window being minimised, and a window set
    // aside for a dialog of its own is hidden behind it: both are still open.
    // Windows torn down at the program's end bring nothing back.
    if (watched == parent() && event->type() == QEvent::Hide && !event->spontaneous() &&
        !ui::IsSetAside(static_cast<QWidget*>(watched)) && !QCoreApplication::closingDown())
      Closed();
    return false;
  }

 private:
  void Closed() {
    for (OperationCode code : operations) EndOperation(code);
    if (mainWindow && mainWindow->isHidden()) mainWindow->show();
    mainWindow = nullptr;
  }
};

}  // namespace

void OnClose(QWidget* window, QWidget* mainWindow, std::initializer_list<OperationCode> operations) {
  if (!window) return;
  auto* rule = window->findChild<CloseRule*>("CloseRule", Qt::FindDirectChildrenOnly);
  if (!rule) rule = new CloseRule(window);
  rule->mainWindow = mainWindow;
  rule->operations.assign(operations.begin(), operations.end());
}

}  // namespace windowclose
