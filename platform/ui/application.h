#pragma once
// The application object. Qt cannot carry an exception through its event
// loop, so whatever a slot or event handler lets escape is caught here and
// shown in the exception box; the program goes on. It can also keep the
// windows on the screen.

#include <QApplication>

namespace ui {

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  ~Application() override;
  bool notify(QObject* receiver, QEvent* event) override;

  // Each top-level window, as it is shown, is placed inside the screen
  // (platform/ui/screen_fit.h). Off by default: tests and benchmarks run on
  // a small virtual screen and keep the sizes the windows ask for.
  void SetFitWindowsToScreen(bool on);
};

}  // namespace ui
