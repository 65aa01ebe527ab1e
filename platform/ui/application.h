#pragma once
// The application object. Qt cannot carry an exception through its event
// loop, so whatever a slot or event handler lets escape is caught here and
// shown in the exception box; the program goes on.

#include <QApplication>

namespace ui {

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  ~Application() override;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ui
