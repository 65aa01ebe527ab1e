#include "platform/ui/application.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "platform/ui/keyboard_record.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/window_keys.h"

namespace ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // The main window hides while function windows are open; only its close
  // ends the program.
  setQuitOnLastWindowClosed(false);
  InstallUiQueue(this);
}

Application::~Application() { UninstallUiQueue(); }

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    // Before any receiver judges a key or the keyboard's place by them.
    NoteKeyEvent(receiver, event);
    NoteWindowEvent(receiver, event);
    const QEvent::Type type = event->type();
    const bool fitting = FitsWindowsToScreen() && type == QEvent::Show;
    if ((!fitting && type != QEvent::Move) || !receiver->isWidgetType()) return QApplication::notify(receiver, event);
    // The show event comes before the window is mapped: after the window's
    // own handler has chosen its place, it is kept on the screen. A window
    // moved is looked at where it comes to rest: where it was meant to be,
    // and clear of a band reserved on the screen.
    const QPointer<QWidget> window = static_cast<QWidget*>(receiver);
    const bool handled = QApplication::notify(receiver, event);
    if (!window) return handled;
    if (type == QEvent::Show)
      FitToScreen(window);
    else if (window->isWindow())
      KeepClearAfterMove(window);
    return handled;
  } catch (...) {
    ReportException(std::current_exception(), ReportTo::ExceptionBox);
    return false;
  }
}

void Application::SetFitWindowsToScreen(bool on) { ui::SetFitWindowsToScreen(on); }

}  // namespace ui
