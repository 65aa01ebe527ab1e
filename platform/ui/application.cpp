#include "platform/ui/application.h"

#include "platform/ui/ui_handoff.h"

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
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportException(std::current_exception(), ReportTo::ExceptionBox);
    return false;
  }
}

}  // namespace ui
